#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/function.h"

namespace morvane::platform::gpu {

class Device;

// The kernels of one GLSL text, compiled to SPIR-V when the library is made (ShaderCompiler says
// how a text holds several kernels).
class Library {
  public:
    // Compiles every named kernel the text defines; a name the text does not define is left out.
    // Throws GpuError with the compiler's log for a text that does not compile.
    static std::shared_ptr<Library> compile(std::shared_ptr<Device> device, std::string_view source,
                                            const std::vector<std::string>& kernels);
    // The same for functions of any stage: the display's vertex and fragment stages share a text.
    struct Entry {
        std::string name;
        ShaderStage stage = ShaderStage::compute;
    };
    static std::shared_ptr<Library> compile(std::shared_ptr<Device> device, std::string_view source,
                                            const std::vector<Entry>& functions);

    // None when the library has no such kernel.
    std::shared_ptr<Function> makeFunction(const std::string& name,
                                           const FunctionConstantValues& constants = {}) const;
    std::vector<std::string> functionNames() const;
    const std::shared_ptr<Device>& device() const noexcept { return device_; }

  private:
    struct Kernel {
        std::shared_ptr<const std::vector<std::uint32_t>> spirv;
        std::shared_ptr<const KernelReflection> reflection;
        ShaderStage stage = ShaderStage::compute;
    };

    explicit Library(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    std::shared_ptr<Device> device_;
    std::map<std::string, Kernel> kernels_;
};

}  // namespace morvane::platform::gpu
