/* The daemon executable has no code of its own: main comes from libquon-thermal. */
