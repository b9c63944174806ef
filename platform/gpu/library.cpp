/*
 * Compiles the wanted functions of one GLSL text and keeps the SPIR-V and reflection of each by
 * name, from which makeFunction later builds Function objects with their own constants.
 */
#include "platform/gpu/library.h"

#include "platform/gpu/shader_compiler.h"

namespace morvane::platform::gpu {

std::shared_ptr<Library> Library::compile(std::shared_ptr<Device> device, std::string_view source,
                                          const std::vector<std::string>& kernels) {
    std::vector<Entry> functions;
    for (const std::string& name : kernels)
        functions.push_back({name, ShaderStage::compute});
    return compile(std::move(device), source, functions);
}

std::shared_ptr<Library> Library::compile(std::shared_ptr<Device> device, std::string_view source,
                                          const std::vector<Entry>& functions) {
    std::shared_ptr<Library> library(new Library(std::move(device)));
    for (const Entry& entry : functions) {
        auto spirv = ShaderCompiler::compile(source, entry.name, entry.stage);
        if (!spirv) continue;
        // The reflection is read before the words are moved into the map; the other order would
        // read an emptied vector. A GpuError here drops the whole library.
        auto reflection = std::make_shared<const KernelReflection>(KernelReflection::read(*spirv));
        library->kernels_[entry.name] = {
            std::make_shared<const std::vector<std::uint32_t>>(std::move(*spirv)), std::move(reflection),
            entry.stage};
    }
    return library;
}

std::shared_ptr<Function> Library::makeFunction(const std::string& name,
                                                const FunctionConstantValues& constants) const {
    auto found = kernels_.find(name);
    if (found == kernels_.end()) return nullptr;
    // The stored words and reflection are handed over as shared pointers, so one kernel can be
    // made with several sets of constants without calling ShaderCompiler again here.
    return std::make_shared<Function>(name, found->second.spirv, found->second.reflection, constants,
                                      found->second.stage);
}

std::vector<std::string> Library::functionNames() const {
    std::vector<std::string> names;
    for (const auto& entry : kernels_)
        names.push_back(entry.first);
    return names;
}

}  // namespace morvane::platform::gpu
