/*
 * Packs typed constant values into 32-bit words by index and bundles them with a kernel's code and
 * reflection.
 */
#include "platform/gpu/function.h"

#include <bit>
#include <utility>

namespace morvane::platform::gpu {

// Setting an index again replaces its earlier value, whichever overload set it.
void FunctionConstantValues::setConstant(std::uint32_t value, std::uint32_t index) {
    values_[index] = value;
}

void FunctionConstantValues::setConstant(std::int32_t value, std::uint32_t index) {
    // Keeps the two's complement bits: -1 is stored as 0xFFFFFFFF.
    values_[index] = static_cast<std::uint32_t>(value);
}

void FunctionConstantValues::setConstant(float value, std::uint32_t index) {
    // Copies the bits, not the number: 1.0f becomes 0x3F800000, where a cast would give 1.
    values_[index] = std::bit_cast<std::uint32_t>(value);
}

void FunctionConstantValues::setConstant(bool value, std::uint32_t index) {
    values_[index] = value ? 1u : 0u;
}

// Both pointers must be non-null, since spirv() and reflection() dereference them untested.
Function::Function(std::string name, std::shared_ptr<const std::vector<std::uint32_t>> spirv,
                   std::shared_ptr<const KernelReflection> reflection, FunctionConstantValues constants,
                   ShaderStage stage)
    : name_(std::move(name)),
      spirv_(std::move(spirv)),
      reflection_(std::move(reflection)),
      constants_(std::move(constants)),
      stage_(stage) {}

}  // namespace morvane::platform::gpu
