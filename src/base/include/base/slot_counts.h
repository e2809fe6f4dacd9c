#pragma once

namespace porttool {

// The slots of the two recent lists, which the settings file stores in this number too.
inline constexpr int kNumberSlots = 20;     // behind the number line
inline constexpr int kCharacterSlots = 30;  // behind the character line

}  // namespace porttool
