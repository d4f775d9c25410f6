/*
 * Turns libusb codes into fixed strings with two switches that need no state. ErrorName covers
 * error codes and transfer statuses together, which works because errors are negative and statuses
 * start at 0. ErrorText covers error codes only. The fault parser also uses ErrorName in reverse,
 * comparing its results with a given text, so a changed name changes what that parser accepts.
 */
#include "tools/usbsim/ErrorTexts.h"

#include <libusb.h>

namespace UsbSim
{
const char* ErrorName(int i_Code)
{
  switch (i_Code)
  {
  case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
  case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
  case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
  case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
  case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
  case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
  case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
  case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
  case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
  case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
  case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
  case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
  case LIBUSB_ERROR_OTHER: return "LIBUSB_ERROR_OTHER";
  // Success and a completed transfer are both 0, and a switch allows one case per value, so this
  // text names both.
  case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
  case LIBUSB_TRANSFER_ERROR: return "LIBUSB_TRANSFER_ERROR";
  case LIBUSB_TRANSFER_TIMED_OUT: return "LIBUSB_TRANSFER_TIMED_OUT";
  case LIBUSB_TRANSFER_CANCELLED: return "LIBUSB_TRANSFER_CANCELLED";
  case LIBUSB_TRANSFER_STALL: return "LIBUSB_TRANSFER_STALL";
  case LIBUSB_TRANSFER_NO_DEVICE: return "LIBUSB_TRANSFER_NO_DEVICE";
  case LIBUSB_TRANSFER_OVERFLOW: return "LIBUSB_TRANSFER_OVERFLOW";
  default: return "**UNKNOWN**";
  }
}

const char* ErrorText(int i_Code)
{
  switch (i_Code)
  {
  case LIBUSB_SUCCESS: return "Success";
  case LIBUSB_ERROR_IO: return "Input/Output Error";
  case LIBUSB_ERROR_INVALID_PARAM: return "Invalid parameter";
  case LIBUSB_ERROR_ACCESS: return "Access denied (insufficient permissions)";
  case LIBUSB_ERROR_NO_DEVICE: return "No such device (it may have been disconnected)";
  case LIBUSB_ERROR_NOT_FOUND: return "Entity not found";
  case LIBUSB_ERROR_BUSY: return "Resource busy";
  case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
  case LIBUSB_ERROR_OVERFLOW: return "Overflow";
  case LIBUSB_ERROR_PIPE: return "Pipe error";
  case LIBUSB_ERROR_INTERRUPTED: return "System call interrupted (perhaps due to signal)";
  case LIBUSB_ERROR_NO_MEM: return "Insufficient memory";
  case LIBUSB_ERROR_NOT_SUPPORTED: return "Operation not supported or unimplemented on this platform";
  // LIBUSB_ERROR_OTHER ends here, and so do positive transfer statuses: 2 gives "Other error" here
  // but LIBUSB_TRANSFER_TIMED_OUT from ErrorName.
  default: return "Other error";
  }
}
} // namespace UsbSim
