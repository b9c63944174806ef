/*
 * Compiles one named section of a GLSL text to SPIR-V through glslang's C interface. compile
 * defines the section's macro in a preamble, preprocesses the text, and looks for an entry point
 * in the result to tell an absent section from a broken one: the first yields no value, the second
 * throws with the log. Parsing, linking and SPIR-V generation then follow in that order, each
 * needing the step before it. A process-wide mutex keeps the whole sequence to one thread at a
 * time.
 */
#include "platform/gpu/shader_compiler.h"

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>

#include <cctype>
#include <memory>
#include <mutex>

#include "platform/gpu/gpu_error.h"

namespace morvane::platform::gpu {

namespace {

// glslang keeps process-wide tables; compiles are rare, so one at a time is plenty.
std::mutex compilerMutex;

bool identifierCharacter(char c, bool first) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
}

// The name is pasted into a #define line, where a space or line break would change what the
// preprocessor sees.
bool validKernelName(const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!identifierCharacter(name[i], i == 0)) return false;
    }
    return true;
}

// True when the text defines or calls `main(`: the word main, optional white space, a parenthesis.
bool hasEntryPoint(const std::string& text) {
    for (std::size_t at = text.find("main"); at != std::string::npos; at = text.find("main", at + 1)) {
        // Skips a main that ends a longer word: in domain( it sits at index 2, after an o. In
        // main_pass( the underscore that follows is no parenthesis, so the test below turns it
        // down.
        if (at > 0 && identifierCharacter(text[at - 1], false)) continue;
        std::size_t next = at + 4;
        while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next])))
            ++next;
        if (next < text.size() && text[next] == '(') return true;
    }
    return false;
}

// Frees the C handle when its unique_ptr goes, which covers the throws in compile too.
struct ShaderDeleter {
    void operator()(glslang_shader_t* shader) const { glslang_shader_delete(shader); }
};
struct ProgramDeleter {
    void operator()(glslang_program_t* program) const { glslang_program_delete(program); }
};

std::string logText(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

std::optional<std::vector<std::uint32_t>> ShaderCompiler::compileKernel(std::string_view source,
                                                                        const std::string& kernel) {
    return compile(source, kernel, ShaderStage::compute);
}

std::optional<std::vector<std::uint32_t>> ShaderCompiler::compile(std::string_view source,
                                                                  const std::string& kernel,
                                                                  ShaderStage stage) {
    if (!validKernelName(kernel)) throw GpuError("Invalid GPU kernel name \"" + kernel + "\".");
    std::lock_guard guard(compilerMutex);
    // Runs once, under the lock. A failure is remembered, so later calls throw as well.
    static const bool initialized = glslang_initialize_process() != 0;
    if (!initialized) throw GpuError("The shader compiler could not start.");

    // A string_view need not end in a zero byte, which input.code relies on; the copy must live
    // until parsing is done.
    const std::string code(source);
    const std::string preamble = "#define MORVANE_KERNEL_" + kernel + " 1\n";
    glslang_input_t input{};
    input.language = GLSLANG_SOURCE_GLSL;
    const glslang_stage_t glslangStage = stage == ShaderStage::vertex     ? GLSLANG_STAGE_VERTEX
                                         : stage == ShaderStage::fragment ? GLSLANG_STAGE_FRAGMENT
                                                                          : GLSLANG_STAGE_COMPUTE;
    input.stage = glslangStage;
    input.client = GLSLANG_CLIENT_VULKAN;
    input.client_version = GLSLANG_TARGET_VULKAN_1_2;
    input.target_language = GLSLANG_TARGET_SPV;
    input.target_language_version = GLSLANG_TARGET_SPV_1_5;
    input.code = code.c_str();
    input.default_version = 460;
    input.default_profile = GLSLANG_NO_PROFILE;
    // With no forcing, a #version line in the text wins, and 460 applies to texts without one.
    input.force_default_version_and_profile = 0;
    input.forward_compatible = 0;
    input.messages =
        static_cast<glslang_messages_t>(GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT);
    input.resource = glslang_default_resource();

    std::unique_ptr<glslang_shader_t, ShaderDeleter> shader(glslang_shader_create(&input));
    if (!shader) throw GpuError("The shader compiler could not start.");
    glslang_shader_set_preamble(shader.get(), preamble.c_str());
    const std::string failure = "Could not compile GPU kernel " + kernel + ": ";
    if (!glslang_shader_preprocess(shader.get(), &input)) {
        throw GpuError(failure + logText(glslang_shader_get_info_log(shader.get())));
    }
    // Without its section the kernel's text has no entry point: the kernel is not there.
    if (!hasEntryPoint(logText(glslang_shader_get_preprocessed_code(shader.get())))) {
        return std::nullopt;
    }
    if (!glslang_shader_parse(shader.get(), &input)) {
        throw GpuError(failure + logText(glslang_shader_get_info_log(shader.get())));
    }
    // Declared after shader so that it is destroyed first: glslang wants a program gone before the
    // shaders added to it.
    std::unique_ptr<glslang_program_t, ProgramDeleter> program(glslang_program_create());
    glslang_program_add_shader(program.get(), shader.get());
    if (!glslang_program_link(program.get(), input.messages)) {
        throw GpuError(failure + logText(glslang_program_get_info_log(program.get())));
    }
    glslang_spv_options_t options{};
    options.validate = true;
    glslang_program_SPIRV_generate_with_options(program.get(), glslangStage, &options);
    const std::string messages = logText(glslang_program_SPIRV_get_messages(program.get()));
    // Any message counts as failure, even if words were generated; what validation finds is
    // reported here too.
    if (!messages.empty()) throw GpuError(failure + messages);
    // The size is in 32-bit words, not bytes.
    std::vector<std::uint32_t> words(glslang_program_SPIRV_get_size(program.get()));
    glslang_program_SPIRV_get(program.get(), words.data());
    if (words.empty()) throw GpuError(failure + "no SPIR-V was produced.");
    return words;
}

}  // namespace morvane::platform::gpu
