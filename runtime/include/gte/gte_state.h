// The geometry engine's working record and its command routines (C++).
//
// A command unpacks the register words of CPUState into a GTEState on the
// stack, runs on it and packs it back in canonical form (psx_gte.h). Code
// that holds a working record of its own uses the transfers and commands
// here directly; they compute exactly what gte_execute computes.
#pragma once

#ifndef __cplusplus
#error "gte/gte_state.h is C++ only; C code uses psx_gte.h"
#endif

#include <stdint.h>

#include "psx_cpu.h"

namespace Tavrun::GTE {

// Command word fields (low 25 bits of the COP2 instruction).
constexpr uint32_t kCmdNumberMask = 0x3Fu;   // bits 0-5
constexpr uint32_t kCmdLm = 1u << 10;        // IR1-IR3 saturate to 0..0x7FFF
constexpr int kCmdCvShift = 13;              // MVMVA translation 0 TR, 1 BK, 2 FC, 3 none
constexpr int kCmdVShift = 15;               // MVMVA vector 0-2 V0-V2, 3 IR
constexpr int kCmdMxShift = 17;              // MVMVA matrix 0 RT, 1 L, 2 LC, 3 reserved
constexpr uint32_t kCmdSf = 1u << 19;        // shift results right by 12

// Command numbers.
enum GteCommand : uint32_t {
  kRTPS = 0x01, kNCLIP = 0x06, kOP = 0x0C, kDPCS = 0x10, kINTPL = 0x11, kMVMVA = 0x12,
  kNCDS = 0x13, kCDP = 0x14, kNCDT = 0x16, kNCCS = 0x1B, kCC = 0x1C, kNCS = 0x1E,
  kNCT = 0x20, kSQR = 0x28, kDPCL = 0x29, kDPCT = 0x2A, kAVSZ3 = 0x2D, kAVSZ4 = 0x2E,
  kRTPT = 0x30, kGPF = 0x3D, kGPL = 0x3E, kNCCT = 0x3F
};

// FLAG bits.
constexpr uint32_t kFlagError = 1u << 31;          // summary of kFlagErrorMask
constexpr uint32_t kFlagMac1Pos = 1u << 30;        // MAC1..3 beyond 43 bits, positive: 30, 29, 28
constexpr uint32_t kFlagMac1Neg = 1u << 27;        // negative: 27, 26, 25
constexpr uint32_t kFlagIr1Sat = 1u << 24;         // IR1..3 saturated: 24, 23, 22
constexpr uint32_t kFlagRSat = 1u << 21;           // colour FIFO R, G, B: 21, 20, 19
constexpr uint32_t kFlagOtzSat = 1u << 18;         // SZ3 or OTZ saturated to 0..0xFFFF
constexpr uint32_t kFlagDivOverflow = 1u << 17;
constexpr uint32_t kFlagMac0Pos = 1u << 16;
constexpr uint32_t kFlagMac0Neg = 1u << 15;
constexpr uint32_t kFlagSx2Sat = 1u << 14;
constexpr uint32_t kFlagSy2Sat = 1u << 13;
constexpr uint32_t kFlagIr0Sat = 1u << 12;
constexpr uint32_t kFlagErrorMask = 0x7F87E000u;   // bits 30-23 and 18-13
constexpr uint32_t kFlagWriteMask = 0x7FFFF000u;   // bits a CTC2 keeps

struct GTEState {
  int16_t VX0, VY0, VZ0;
  int16_t VX1, VY1, VZ1;
  int16_t VX2, VY2, VZ2;
  int16_t spare;
  uint32_t SXY0, SXY1, SXY2, SXYP;
  uint16_t SZ0, SZ1, SZ2, SZ3;
  uint32_t RGBC;
  uint32_t RGB0, RGB1, RGB2;
  uint32_t RES1;
  int16_t RT[3][3];
  int16_t RT_pad;
  int32_t TRX, TRY, TRZ;
  int16_t L[3][3];
  int16_t L_pad;
  int32_t RBK, GBK, BBK;
  int16_t LC[3][3];
  int16_t LC_pad;
  int32_t RFC, GFC, BFC;
  int32_t OFX, OFY;
  uint16_t H;
  int16_t DQA;
  int32_t DQB;
  int16_t ZSF3, ZSF4;
  int16_t IR0, IR1, IR2, IR3;
  int32_t MAC0, MAC1, MAC2, MAC3;
  uint16_t OTZ;
  int32_t LZCS;
  uint32_t LZCR;
  uint32_t FLAG;
};

// Leading-bit count of LZCS: 32 for 0 and -1, else the number of leading
// bits equal to the sign bit (the sign bit included).
uint32_t gte_lzcr(uint32_t lzcs);
// Packed 5-5-5 colour of IR1-IR3 (the value of IRGB and ORGB).
uint32_t gte_orgb(int32_t ir1, int32_t ir2, int32_t ir3);

// Register transfers on the record (no precision notification).
void gte_mtc2(GTEState& s, uint32_t index, uint32_t value);
uint32_t gte_mfc2(const GTEState& s, uint32_t index);
void gte_ctc2(GTEState& s, uint32_t index, uint32_t value);
uint32_t gte_cfc2(const GTEState& s, uint32_t index);

// Unpack and pack of every register between CPUState and the record. (A
// command moves only the registers it reads and writes; while the words are
// canonical, as they are between commands, that gives the same words.)
void gte_unpack(GTEState& s, const CPUState& cpu);
void gte_pack(CPUState& cpu, const GTEState& s);

// Runs the command selected by word & 0x3F on the record. Returns 0 (and
// changes nothing) for an unassigned command number, else 1.
int gte_run_command(GTEState& s, uint32_t word);

// One perspective transform of vector 0-2; FLAG is not cleared and the
// summary bit is not set here.
void gte_rtps_internal(GTEState& s, int vector, bool last, uint32_t word);

// The commands. Each clears FLAG first and sets its summary bit last.
void gte_rtps(GTEState& s, uint32_t word);
void gte_rtpt(GTEState& s, uint32_t word);
void gte_nclip(GTEState& s, uint32_t word);
void gte_op(GTEState& s, uint32_t word);
void gte_dpcs(GTEState& s, uint32_t word);
void gte_intpl(GTEState& s, uint32_t word);
void gte_mvmva(GTEState& s, uint32_t word);
void gte_ncds(GTEState& s, uint32_t word);
void gte_cdp(GTEState& s, uint32_t word);
void gte_ncdt(GTEState& s, uint32_t word);
void gte_nccs(GTEState& s, uint32_t word);
void gte_cc(GTEState& s, uint32_t word);
void gte_ncs(GTEState& s, uint32_t word);
void gte_nct(GTEState& s, uint32_t word);
void gte_sqr(GTEState& s, uint32_t word);
void gte_dpcl(GTEState& s, uint32_t word);
void gte_dpct(GTEState& s, uint32_t word);
void gte_avsz3(GTEState& s, uint32_t word);
void gte_avsz4(GTEState& s, uint32_t word);
void gte_gpf(GTEState& s, uint32_t word);
void gte_gpl(GTEState& s, uint32_t word);
void gte_ncct(GTEState& s, uint32_t word);

// The divider's reciprocal table (257 entries) and the 16.16 quotient
// H / SZ3 as the divider computes it; 0x1FFFF (overflow) when h >= 2 x sz3.
const uint8_t* gte_div_table(void);
uint32_t gte_divide(uint32_t h, uint32_t sz3);

}  // namespace Tavrun::GTE

// Packet interface for high-level BIOS services (no callers in this build).
void psx_hle_gte_packet_load(Tavrun::GTE::GTEState& s, const CPUState& cpu);
// Runs NCLIP, DPCS, MVMVA, DPCT, AVSZ3 or AVSZ4 and returns 1; any other
// command number returns 0 and changes nothing.
int psx_hle_gte_packet_command(Tavrun::GTE::GTEState& s, uint32_t word);
void psx_hle_gte_packet_store(CPUState& cpu, const Tavrun::GTE::GTEState& s);
