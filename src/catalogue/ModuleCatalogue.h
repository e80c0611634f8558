// The product's module types with their node factories: what the plug-in, sulvo-host and the tests
// hand to the engine.
#pragma once

#include "patch/ModuleTypes.h"

namespace pelun::sulvo
{

/** Every module type of the product, each with the factory of its node where one is built. */
const ModuleTypeTable& builtinModuleTypes();

} // namespace pelun::sulvo
