// Choosing the GPU the program runs on, and the short report about it.
#pragma once

#include "vexa/vexa.h"

namespace vexa::app {

// Selects and initialises device `deviceId` (device 0 when there is no such device) and prints
// its name, free memory, driver mode and host-to-device bandwidth.
vexaStatus_t SelectDevice(int deviceId);

// Times one copy of 100 MiB from page-locked memory to the device; MB/s in units of 2^20 bytes.
vexaStatus_t MeasureHostToDeviceBandwidth(float* megabytesPerSecond);

}  // namespace vexa::app
