// Compiled with the include path of a target above the service (mdsum, the
// plug-in), this must fail to find the engine header: the engines are the
// service's alone. The service header before it must be found.
#include "service/CryptoAPI.h"
#include "engines/MD.h"
