// Compiled by the test plugin.shared_forwarder_refused only, which expects it to fail.
#include "HookTable.h"
