// The MD2 lane kernels of every level this machine runs under wine, each
// called with the stack at every alignment mod 16. Windows keeps 32-bit
// stacks aligned to 4 bytes only, so a kernel that spills vector registers
// must realign its own stack; one that does not faults here. Each kernel's
// lanes must leave the live state of the portable kernel and of the
// single-lane engine.
//   win32_lane_tests.exe
#include "WinCheck.h"

#include <cstring>
#include <set>

#include "engines/Lanes.h"
#include "engines/MD.h"
#include "tests/Md2LiveState.h"

namespace {

using wincheck::Trace;

// CallWithStackOffset(f, arg, offset) calls f(arg) with the stack pointer 16
// bytes aligned minus offset at the call: f starts with it at 8, 4, 0 or 12
// mod 16 for an offset of 0, 4, 8 or 12 (GCC's own calls leave it at 12).
extern "C" void CallWithStackOffset(void (*f)(void*), void* arg, unsigned offset);

#if defined(__i386__)
asm(".text\n"
    ".globl _CallWithStackOffset\n"
    "_CallWithStackOffset:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    movl 8(%ebp), %eax\n"
    "    movl 12(%ebp), %ecx\n"
    "    movl 16(%ebp), %edx\n"
    "    andl $-16, %esp\n"
    "    subl %edx, %esp\n"
    "    pushl %ecx\n"
    "    call *%eax\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");
#else
#error "the misaligned-stack check is written for 32-bit x86"
#endif

struct TCall {
    const MD::TMD2LaneKernel* kernel;
    MD::TMD2Context* const* ctx;
    const std::uint8_t* const* data;
    unsigned k;
    std::uint32_t blocks;
    std::uintptr_t frame;  // where the callee's frame began, to prove the offset took
};

__attribute__((noinline)) void Invoke(void* arg)
{
    auto& call = *static_cast<TCall*>(arg);
    call.frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    call.kernel->Update(call.ctx, call.data, call.k, call.blocks);
}

// States that differ lane by lane, all at Position 0.
std::vector<MD::TMD2Context> States(unsigned lanes, std::uint32_t seed)
{
    std::vector<MD::TMD2Context> states(lanes);
    for (MD::TMD2Context& c : states) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(&c);
        for (std::size_t i = 0; i < sizeof c; ++i) {
            seed = seed * 1664525u + 1013904223u;
            bytes[i] = static_cast<std::uint8_t>(seed >> 24);
        }
        c.Position = 0;
    }
    return states;
}

void KernelsOnAMisalignedStack()
{
    const MD::TMD2LaneKernel& portable = MD::MD2LaneKernel(MD::TCpuLevel::Portable);
    std::printf("CPU level under wine: %s\n", MD::CpuLevelName(MD::CpuLevel()));
    std::set<const MD::TMD2LaneKernel*> seen;
    for (unsigned v = 0; v <= static_cast<unsigned>(MD::CpuLevel()); ++v) {
        const MD::TMD2LaneKernel& kernel = MD::MD2LaneKernel(static_cast<MD::TCpuLevel>(v));
        if (!seen.insert(&kernel).second)
            continue;
        Trace level(std::string(MD::CpuLevelName(kernel.Level)) + " kernel, " + std::to_string(kernel.Lanes) + " lanes");
        constexpr std::uint32_t kBlocks = 3;
        std::string data(16 * kBlocks * kernel.Lanes + 1, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        std::set<std::uintptr_t> residues;
        for (unsigned k : {1u, kernel.Lanes / 2 + 1, kernel.Lanes}) {
            for (unsigned offset : {0u, 4u, 8u, 12u}) {
                Trace where("k = " + std::to_string(k) + ", stack offset " + std::to_string(offset));
                std::vector<MD::TMD2Context> lanes = States(k, k + offset);
                std::vector<MD::TMD2Context> reference = lanes;
                std::vector<MD::TMD2Context> single = lanes;
                std::vector<MD::TMD2Context*> ctx, refCtx;
                std::vector<const std::uint8_t*> input;
                for (unsigned l = 0; l < k; ++l) {
                    // Every lane's blocks start at an odd address.
                    input.push_back(reinterpret_cast<const std::uint8_t*>(data.data()) + 1 + 16 * kBlocks * l);
                    ctx.push_back(&lanes[l]);
                    refCtx.push_back(&reference[l]);
                    MD::MD2Update(&single[l], input[l], 16 * kBlocks);
                }
                for (unsigned first = 0; first < k; first += portable.Lanes)
                    portable.Update(refCtx.data() + first, input.data() + first, std::min(portable.Lanes, k - first), kBlocks);
                TCall call{&kernel, ctx.data(), input.data(), k, kBlocks, 0};
                CallWithStackOffset(Invoke, &call, offset);
                residues.insert(call.frame & 15);
                for (unsigned l = 0; l < k; ++l) {
                    CHECK(testsupport::Md2LiveState(lanes[l]) == testsupport::Md2LiveState(reference[l]))
                        << "lane " << l << " differs from the portable kernel";
                    CHECK(testsupport::Md2LiveState(lanes[l]) == testsupport::Md2LiveState(single[l]))
                        << "lane " << l << " differs from MD2Update";
                }
            }
        }
        CHECK(residues.size() == 4) << "the kernel ran at " << residues.size() << " stack alignments, not 4";
    }
}

}  // namespace

int main()
{
    wincheck::NoDialogs();
    wincheck::Run("each MD2 lane kernel realigns a misaligned stack", KernelsOnAMisalignedStack);
    return wincheck::Summary();
}
