// What a real-mode DOS program can do to the PC it runs on: port I/O, the display-memory window at
// segment 0xA000, conventional memory, the interrupt flag and vector table, and the BIOS and DOS
// services the demo calls. This is the only header the demo includes from the machine (with the
// plain types it speaks in, pc/real_mode.h).
//
// Every operation acts on the machine bound to the calling thread (pc::Machine::bind) and advances
// that machine's clock by what the access costs on the imitated PC. Interrupts due by then are
// delivered before the access, so a handler runs "between two instructions" of the foreground.
#pragma once

#include <cstdint>

#include "pc/real_mode.h"

namespace hw {

// --- I/O ports ------------------------------------------------------------------------------------
void out8(uint16_t port, uint8_t value);
// A 16-bit OUT: the low byte goes to port, the high byte to port + 1 (an 8-bit device sees two
// writes; a 16-bit one, such as the card's data port, one).
void out16(uint16_t port, uint16_t value);
uint8_t in8(uint16_t port);
uint16_t in16(uint16_t port);
// A polling loop, `do v = in8(port); while ((v & mask) != value);`, in one call: every read is
// timed, traced and interruptible exactly as in that loop, so a handler runs between the same two
// reads. Returns the last value read. The machine works out from the chip's timing how many reads
// the loop makes, rather than making them one by one.
uint8_t poll_in8_until(uint16_t port, uint8_t mask, uint8_t value);

// --- the display-memory window, segment 0xA000 ----------------------------------------------------
// Offsets are 16-bit and wrap at 64 KB, as DI does in a real-mode string instruction.
uint8_t vram_read8(uint16_t offset);
void vram_write8(uint16_t offset, uint8_t value);
void vram_write16(uint16_t offset, uint16_t value);  // low byte at offset, high byte at offset + 1
void vram_write32(uint16_t offset, uint32_t value);
// REP MOVSB / REP MOVSD from system memory: every element is a separate bus access, timed as such,
// so an interrupt or a scanned-out line can fall between any two of them.
void vram_copy_in(uint16_t offset, const uint8_t* source, uint32_t bytes);
void vram_copy_in32(uint16_t offset, const uint8_t* source, uint32_t dwords);
// A loop of single stores down a column: values[i] to offset + i * stride (wrapping at 64 KB), each
// store a bus access of its own, timed as vram_write8 times it.
void vram_write8_strided(uint16_t offset, uint16_t stride, const uint8_t* values, uint32_t count);
// REP STOSB / REP STOSW.
void vram_fill8(uint16_t offset, uint8_t value, uint32_t count);
void vram_fill16(uint16_t offset, uint16_t value, uint32_t count);
// REP MOVSB inside the window: each byte is read (loading the VGA latches) and written back.
void vram_move(uint16_t destination, uint16_t source, uint32_t bytes);

// --- conventional memory --------------------------------------------------------------------------
uint8_t peek8(FarPtr address);
uint16_t peek16(FarPtr address);
void poke8(FarPtr address, uint8_t value);
void poke16(FarPtr address, uint16_t value);

// --- interrupts -----------------------------------------------------------------------------------
void disable_interrupts();  // CLI
void enable_interrupts();   // STI
FarPtr get_vector(uint8_t number);
void set_vector(uint8_t number, FarPtr handler);
// The far address at which one of the program's own routines lies, for set_vector.
FarPtr code_address(Handler handler);
// JMP FAR to another interrupt handler from inside a handler: that handler finishes the interrupt.
void chain_interrupt(FarPtr handler);

// --- BIOS and DOS services ------------------------------------------------------------------------
// INT 10h. Known here: AH=00h set mode (AL = 0x03, 0x12, 0x13), AX=1130h font pointer in ES:BP
// (BH = 3: 8x8 characters 0..127, BH = 4: 8x8 characters 128..255).
void bios_video(Regs& regs);
// INT 21h AH=09h: prints text up to, not including, its '$'.
void dos_print_string(const char* text);
// INT 21h AH=01h: waits for a character, echoes it and returns it. An extended key gives 0 first and
// its scan code on the next call. Ctrl-Break ends the program here, as DOS does.
uint8_t dos_read_char_with_echo();
// INT 21h AH=4Ch.
[[noreturn]] void dos_terminate(uint8_t return_code);

}  // namespace hw
