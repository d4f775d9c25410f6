// Names and descriptions of libusb's error codes and transfer statuses, worded exactly as libusb's
// own (English) texts. Thread-safe; the texts are static.
#pragma once

namespace UsbSim
{
// libusb_error_name: the constant's name, "**UNKNOWN**" for a value that is none.
const char* ErrorName(int i_Code);
// libusb_strerror: the description of an error code; "Other error" for any other value.
const char* ErrorText(int i_Code);
} // namespace UsbSim
