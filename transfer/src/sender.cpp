// The sender: states 201 to 214.
#include "driver.h"

FERROW_NAMESPACE_BEGIN

Step Driver::SenderStep(Int /*port*/) { return Step::kUnknownState; }

FERROW_NAMESPACE_END
