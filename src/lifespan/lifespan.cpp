#include "lifespan/lifespan.h"

Lifespan* Lifespan::getLifespanInstance() {
    static Lifespan instance;
    return &instance;
}
