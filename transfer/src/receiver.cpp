// The receiver: states 300 to 313.
#include "driver.h"

FERROW_NAMESPACE_BEGIN

Step Driver::ReceiverStep(Int /*port*/) { return Step::kUnknownState; }

FERROW_NAMESPACE_END
