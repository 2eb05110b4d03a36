#pragma once
#include <cstdint>

// The shift state a drop passes to the folder kinds (TrCltFolderDrop::Shift): keys, and the
// mouse button the source holds down. One definition for the folder tree and the drop menu,
// which a unit may include together.
inline constexpr uint32_t C_CltShiftShift = 1u << 0;
inline constexpr uint32_t C_CltShiftAlt = 1u << 1;
inline constexpr uint32_t C_CltShiftCtrl = 1u << 2;
inline constexpr uint32_t C_CltShiftLeft = 1u << 3;
inline constexpr uint32_t C_CltShiftRight = 1u << 4;
inline constexpr uint32_t C_CltShiftMiddle = 1u << 5;
