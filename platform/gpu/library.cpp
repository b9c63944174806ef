#include "platform/gpu/library.h"

#include "platform/gpu/shader_compiler.h"

namespace morvane::platform::gpu {

std::shared_ptr<Library> Library::compile(std::shared_ptr<Device> device, std::string_view source,
                                          const std::vector<std::string>& kernels) {
    std::shared_ptr<Library> library(new Library(std::move(device)));
    for (const std::string& name : kernels) {
        auto spirv = ShaderCompiler::compileKernel(source, name);
        if (!spirv) continue;
        auto reflection = std::make_shared<const KernelReflection>(KernelReflection::read(*spirv));
        library->kernels_[name] = {std::make_shared<const std::vector<std::uint32_t>>(std::move(*spirv)),
                                   std::move(reflection)};
    }
    return library;
}

std::shared_ptr<Function> Library::makeFunction(const std::string& name,
                                                const FunctionConstantValues& constants) const {
    auto found = kernels_.find(name);
    if (found == kernels_.end()) return nullptr;
    return std::make_shared<Function>(name, found->second.spirv, found->second.reflection, constants);
}

std::vector<std::string> Library::functionNames() const {
    std::vector<std::string> names;
    for (const auto& entry : kernels_)
        names.push_back(entry.first);
    return names;
}

}  // namespace morvane::platform::gpu
