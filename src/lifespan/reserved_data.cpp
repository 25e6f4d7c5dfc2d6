#include "lifespan/reserved_data.h"

ReservedData* ReservedData::getReservedDataInstance() {
    static ReservedData instance;
    return &instance;
}
