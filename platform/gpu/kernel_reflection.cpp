/*
 * Turns a SPIR-V module into resource bindings, a threadgroup size and specialization ids. One
 * walk over the instructions gathers facts in maps keyed by id; afterwards each bound variable is
 * followed from its pointer type to the pointee, whose type and decorations settle the kind and
 * writability. Bindings come out sorted by set and binding number without duplicates, and whatever
 * cannot be bound raises GpuError, so a caller gets a complete reflection or none.
 */
#include "platform/gpu/kernel_reflection.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/gpu/gpu_error.h"

namespace morvane::platform::gpu {

namespace {

// The SPIR-V opcodes, decorations and storage classes the reflection reads.
enum Op : std::uint32_t {
    opExecutionMode = 16,
    opTypeImage = 25,
    opTypeSampledImage = 27,
    opTypeStruct = 30,
    opTypePointer = 32,
    opSpecConstantTrue = 48,
    opSpecConstantFalse = 49,
    opSpecConstant = 50,
    opSpecConstantComposite = 51,
    opVariable = 59,
    opDecorate = 71,
    opMemberDecorate = 72,
};
constexpr std::uint32_t executionModeLocalSize = 17;
constexpr std::uint32_t decorationSpecId = 1;
constexpr std::uint32_t decorationBlock = 2;
constexpr std::uint32_t decorationBufferBlock = 3;
constexpr std::uint32_t decorationBuiltIn = 11;
constexpr std::uint32_t decorationNonWritable = 24;
constexpr std::uint32_t decorationBinding = 33;
constexpr std::uint32_t decorationDescriptorSet = 34;
constexpr std::uint32_t builtInWorkgroupSize = 25;
constexpr std::uint32_t storageUniformConstant = 0;
constexpr std::uint32_t storageUniform = 2;
constexpr std::uint32_t storageStorageBuffer = 12;
constexpr std::uint32_t spirvMagic = 0x07230203;

// Gathers what separate OpDecorate instructions say of one id. The optionals keep an absent number
// apart from an explicit 0, which is a valid set, binding or constant id.
struct Decorations {
    std::optional<std::uint32_t> set;
    std::optional<std::uint32_t> binding;
    std::optional<std::uint32_t> specId;
    bool nonWritable = false;
    bool block = false;
    bool bufferBlock = false;
    bool workgroupSize = false;
};

}  // namespace

KernelReflection KernelReflection::read(std::span<const std::uint32_t> spirv) {
    // The header takes five words, so instructions start at word 5. Words in the other byte order
    // fail the magic comparison.
    if (spirv.size() < 5 || spirv[0] != spirvMagic) throw GpuError("Invalid SPIR-V module.");
    std::map<std::uint32_t, Decorations> decorations;
    // Structs whose members are all NonWritable, and how many members each decoration named.
    std::map<std::uint32_t, std::set<std::uint32_t>> readonlyMembers;
    std::map<std::uint32_t, std::uint32_t> structMembers;
    std::map<std::uint32_t, std::uint32_t> imageSampled;   // image type -> Sampled operand
    std::map<std::uint32_t, std::uint32_t> sampledImages;  // sampled image type -> image type
    std::map<std::uint32_t, std::uint32_t> pointees;       // pointer type -> pointee
    struct Variable {
        std::uint32_t type;
        std::uint32_t storage;
    };
    std::map<std::uint32_t, Variable> variables;
    std::vector<std::uint32_t> specConstants;

    KernelReflection reflection;
    for (std::size_t at = 5; at < spirv.size();) {
        // The first word of an instruction packs its length in words, itself included, above its
        // opcode: 0x00040047 is four words of opcode 71, OpDecorate.
        const std::uint32_t count = spirv[at] >> 16;
        const std::uint32_t op = spirv[at] & 0xFFFF;
        // A length of 0 would keep the loop in place for ever, and one past the end would let the
        // operand reads leave the span.
        if (count == 0 || at + count > spirv.size()) throw GpuError("Invalid SPIR-V module.");
        const std::uint32_t* w = &spirv[at];
        switch (op) {
            case opExecutionMode:
                if (count >= 6 && w[2] == executionModeLocalSize) {
                    reflection.threadsPerThreadgroup[0] = w[3];
                    reflection.threadsPerThreadgroup[1] = w[4];
                    reflection.threadsPerThreadgroup[2] = w[5];
                }
                break;
            case opDecorate:
                if (count >= 3) {
                    Decorations& d = decorations[w[1]];
                    const std::uint32_t value = count >= 4 ? w[3] : 0;
                    if (w[2] == decorationDescriptorSet) d.set = value;
                    if (w[2] == decorationBinding) d.binding = value;
                    if (w[2] == decorationSpecId) d.specId = value;
                    if (w[2] == decorationNonWritable) d.nonWritable = true;
                    if (w[2] == decorationBlock) d.block = true;
                    if (w[2] == decorationBufferBlock) d.bufferBlock = true;
                    if (w[2] == decorationBuiltIn && value == builtInWorkgroupSize) d.workgroupSize = true;
                }
                break;
            case opMemberDecorate:
                // w[2] is the member's index. The set counts a member once even if it is decorated
                // twice, so its size can be compared with the struct's member count.
                if (count >= 4 && w[3] == decorationNonWritable) readonlyMembers[w[1]].insert(w[2]);
                break;
            case opTypeImage:
                if (count >= 8) imageSampled[w[1]] = w[7];
                break;
            case opTypeSampledImage:
                if (count >= 3) sampledImages[w[1]] = w[2];
                break;
            case opTypeStruct:
                // The length also covers the opcode word and the result id: a struct of three
                // members is five words long and gives 3.
                structMembers[w[1]] = count - 2;
                break;
            case opTypePointer:
                if (count >= 4) pointees[w[1]] = w[3];
                break;
            case opSpecConstantTrue:
            case opSpecConstantFalse:
            case opSpecConstant:
                if (count >= 3) specConstants.push_back(w[2]);
                break;
            case opSpecConstantComposite:
                if (count >= 3) specConstants.push_back(w[2]);
                break;
            case opVariable:
                if (count >= 4) variables[w[2]] = {w[1], w[3]};
                break;
            default:
                break;
        }
        at += count;
    }

    for (std::uint32_t id : specConstants) {
        const Decorations& d = decorations[id];
        // A constant decorated as WorkgroupSize overrides the literal LocalSize, so the size read
        // during the walk would not be the one in force.
        if (d.workgroupSize) throw GpuError("GPU kernels must declare a fixed threadgroup size.");
        if (d.specId) reflection.specializationIds.push_back(*d.specId);
    }
    for (const auto& [id, variable] : variables) {
        const Decorations& d = decorations[id];
        // Stage inputs, outputs and push constants have neither number. One number alone is enough
        // to go on, and the other then counts as 0.
        if (!d.set && !d.binding) continue;
        const std::uint32_t pointee = pointees.count(variable.type) ? pointees[variable.type] : 0;
        Binding binding;
        binding.set = d.set.value_or(0);
        binding.binding = d.binding.value_or(0);
        const std::string where =
            " at set " + std::to_string(binding.set) + ", binding " + std::to_string(binding.binding) + ".";
        const Decorations& type = decorations[pointee];
        // Storage buffers come in two forms: the StorageBuffer class, or the older Uniform class
        // with a struct marked BufferBlock. A Uniform variable without that mark is a uniform
        // buffer and falls through to the error.
        if (variable.storage == storageStorageBuffer ||
            (variable.storage == storageUniform && type.bufferBlock)) {
            binding.kind = Kind::storageBuffer;
            const auto members = structMembers.count(pointee) ? structMembers[pointee] : 0;
            // A buffer is read-only if the variable is marked or each member is: of two members,
            // both must be marked. Without the test for more than 0 members, an empty struct would
            // match its 0 marks and count as read-only.
            binding.writable =
                !(d.nonWritable || (members > 0 && readonlyMembers[pointee].size() == members));
            if (binding.set != 0) throw GpuError("GPU kernel buffers belong in set 0" + where);
        } else if (variable.storage == storageUniformConstant && sampledImages.count(pointee)) {
            binding.kind = Kind::sampledTexture;
            binding.writable = false;
            if (binding.set != 1) throw GpuError("GPU kernel textures belong in set 1" + where);
        } else if (variable.storage == storageUniformConstant && imageSampled.count(pointee) &&
                   imageSampled[pointee] == 2) {
            binding.kind = Kind::storageTexture;
            binding.writable = !d.nonWritable;
            if (binding.set != 1) throw GpuError("GPU kernel textures belong in set 1" + where);
        } else {
            // Uniform buffers, separate samplers, images meant for a separate sampler and arrays
            // of textures end here.
            throw GpuError("Unsupported GPU kernel resource" + where);
        }
        reflection.bindings.push_back(binding);
    }
    std::sort(reflection.bindings.begin(), reflection.bindings.end(), [](const Binding& a, const Binding& b) {
        return a.set != b.set ? a.set < b.set : a.binding < b.binding;
    });
    // Sorting has put equal pairs next to each other, so comparing neighbours finds a clash.
    // Starting at 1 also covers an empty list.
    for (std::size_t i = 1; i < reflection.bindings.size(); ++i) {
        const Binding& a = reflection.bindings[i - 1];
        const Binding& b = reflection.bindings[i];
        if (a.set == b.set && a.binding == b.binding) {
            throw GpuError("Two GPU kernel resources share set " + std::to_string(a.set) + ", binding " +
                           std::to_string(a.binding) + ".");
        }
    }
    return reflection;
}

}  // namespace morvane::platform::gpu
