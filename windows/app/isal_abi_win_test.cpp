// ISA-L's assembly on Windows x64: a function there must hand back rbx, rbp,
// rdi, rsi, r12-r15 and xmm6-xmm15 as it found them, where Linux lets xmm
// registers go. ISA-L 2.30's deflate breaks that rule (which is why the PNG
// writer stays on zlib); this checks that the inflate the program does use
// keeps it, and so do the Adler-32 and CRC-32 it uses, on the code paths this
// machine's processor selects.
#include <gtest/gtest.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

// callChecked(fn, arg): calls fn(arg) with a known value in every register a
// Windows x64 callee must preserve, and returns a mask of those it changed:
// bits 0-7 rbx rbp rdi rsi r12 r13 r14 r15, bits 8-17 xmm6-xmm15.
extern "C" std::uint64_t callChecked(void (*fn)(void*), void* arg);
asm(R"(
    .text
    .globl callChecked
callChecked:
    push %rbx; push %rbp; push %rdi; push %rsi; push %r12; push %r13; push %r14; push %r15
    sub $200, %rsp
    movdqu %xmm6, 32(%rsp); movdqu %xmm7, 48(%rsp); movdqu %xmm8, 64(%rsp); movdqu %xmm9, 80(%rsp)
    movdqu %xmm10, 96(%rsp); movdqu %xmm11, 112(%rsp); movdqu %xmm12, 128(%rsp); movdqu %xmm13, 144(%rsp)
    movdqu %xmm14, 160(%rsp); movdqu %xmm15, 176(%rsp)
    mov %rcx, %rax
    mov %rdx, %rcx
    movabs $0x5151515151515100, %rbx
    movabs $0x5151515151515101, %rbp
    movabs $0x5151515151515102, %rdi
    movabs $0x5151515151515103, %rsi
    movabs $0x5151515151515104, %r12
    movabs $0x5151515151515105, %r13
    movabs $0x5151515151515106, %r14
    movabs $0x5151515151515107, %r15
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movabs $(0x7272727272727200 + \n), %r11
    movq %r11, %xmm\n
    punpcklqdq %xmm\n, %xmm\n
    .endr
    call *%rax
    xor %eax, %eax
    .macro keptGeneral reg, value, bit
    movabs $\value, %r11
    cmp %r11, \reg
    je 1f
    bts $\bit, %rax
1:
    .endm
    keptGeneral %rbx, 0x5151515151515100, 0
    keptGeneral %rbp, 0x5151515151515101, 1
    keptGeneral %rdi, 0x5151515151515102, 2
    keptGeneral %rsi, 0x5151515151515103, 3
    keptGeneral %r12, 0x5151515151515104, 4
    keptGeneral %r13, 0x5151515151515105, 5
    keptGeneral %r14, 0x5151515151515106, 6
    keptGeneral %r15, 0x5151515151515107, 7
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movabs $(0x7272727272727200 + \n), %r11
    movq %xmm\n, %rcx
    cmp %r11, %rcx
    jne 2f
    pextrq $1, %xmm\n, %rcx
    cmp %r11, %rcx
    je 3f
2:  bts $(\n + 2), %rax
3:
    .endr
    movdqu 32(%rsp), %xmm6; movdqu 48(%rsp), %xmm7; movdqu 64(%rsp), %xmm8; movdqu 80(%rsp), %xmm9
    movdqu 96(%rsp), %xmm10; movdqu 112(%rsp), %xmm11; movdqu 128(%rsp), %xmm12; movdqu 144(%rsp), %xmm13
    movdqu 160(%rsp), %xmm14; movdqu 176(%rsp), %xmm15
    add $200, %rsp
    pop %r15; pop %r14; pop %r13; pop %r12; pop %rsi; pop %rdi; pop %rbp; pop %rbx
    ret
)");

namespace {

using bytes = std::vector<std::uint8_t>;

struct inflateRun {
    const bytes* zlibData;
    bytes out;
    int rc = -100;
    bool finished = false;
    std::uint32_t adler = 0, crc = 0;  // of the output

    static void run(void* self) {
        auto& r = *static_cast<inflateRun*>(self);
        inflate_state st;
        isal_inflate_init(&st);
        st.crc_flag = ISAL_ZLIB;
        st.next_in = const_cast<std::uint8_t*>(r.zlibData->data());
        st.avail_in = std::uint32_t(r.zlibData->size());
        st.next_out = r.out.data();
        st.avail_out = std::uint32_t(r.out.size());
        r.rc = isal_inflate(&st);
        r.finished = st.block_state == ISAL_BLOCK_FINISH;
        r.adler = isal_adler32(1, r.out.data(), r.out.size());
        r.crc = crc32_gzip_refl(0, r.out.data(), r.out.size());
    }
};

TEST(IsalOnWindows, InflateAndChecksumsKeepTheRegistersTheirCallerOwns) {
    // Runs of equal bytes and noise, as in screenshots and photos: both the
    // long-match and the literal paths of the decoder.
    bytes raw(4 << 20);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        raw[i] = (i / 4096) % 2 ? std::uint8_t(noise >> 16) : std::uint8_t(i / 65536);
    }
    uLongf len = compressBound(uLong(raw.size()));
    bytes zlibData(len);
    ASSERT_EQ(compress2(zlibData.data(), &len, raw.data(), uLong(raw.size()), 6), Z_OK);
    zlibData.resize(len);

    inflateRun run{&zlibData, bytes(raw.size())};
    EXPECT_EQ(callChecked(&inflateRun::run, &run), 0u) << "bits 0-7: rbx..r15, bits 8-17: xmm6-xmm15";
    EXPECT_EQ(run.rc, ISAL_DECOMP_OK);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.out, raw);
    EXPECT_EQ(run.adler, adler32(1, raw.data(), uInt(raw.size())));
    EXPECT_EQ(run.crc, crc32(0, raw.data(), uInt(raw.size())));
}

}  // namespace
