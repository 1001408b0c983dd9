#include "processes/resolve.h"

#include "processes/DailiesPipe/DaVinciAccess.h"

namespace processes::resolve {

bool status_check() {
    return DaVinciAccess::init();
}

} // namespace processes::resolve
