#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/gpu_types.h"
#include "platform/gpu/kernel_reflection.h"

namespace morvane::platform::gpu {

// Values for a kernel's specialization constants (the platform's function constants), by constant
// id. Each value takes the 32 bits Vulkan gives every scalar constant, booleans included.
class FunctionConstantValues {
  public:
    void setConstant(std::uint32_t value, std::uint32_t index);
    void setConstant(std::int32_t value, std::uint32_t index);
    void setConstant(float value, std::uint32_t index);
    void setConstant(bool value, std::uint32_t index);

    const std::map<std::uint32_t, std::uint32_t>& values() const noexcept { return values_; }

  private:
    std::map<std::uint32_t, std::uint32_t> values_;
};

// One kernel of a library with its constant values, ready to become a compute pipeline.
class Function {
  public:
    Function(std::string name, std::shared_ptr<const std::vector<std::uint32_t>> spirv,
             std::shared_ptr<const KernelReflection> reflection, FunctionConstantValues constants,
             ShaderStage stage = ShaderStage::compute);

    const std::string& name() const noexcept { return name_; }
    const std::vector<std::uint32_t>& spirv() const noexcept { return *spirv_; }
    const KernelReflection& reflection() const noexcept { return *reflection_; }
    const FunctionConstantValues& constants() const noexcept { return constants_; }
    ShaderStage stage() const noexcept { return stage_; }

  private:
    std::string name_;
    std::shared_ptr<const std::vector<std::uint32_t>> spirv_;
    std::shared_ptr<const KernelReflection> reflection_;
    FunctionConstantValues constants_;
    ShaderStage stage_;
};

}  // namespace morvane::platform::gpu
