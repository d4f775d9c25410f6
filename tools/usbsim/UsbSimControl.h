// Control and fault injection of the libusb stand-in (libusbsim.so), for tests that link it directly.
// Every function is thread-safe. Settings are process-wide: they apply to every libusb context.
// The same controls exist as environment variables (docs/usb-simulation.md, "Control API").
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// libusb_get_version()->describe of the stand-in: a test compares it to prove which libusb is in use.
#define USBSIM_VERSION_DESCRIBE "usbsim"

// Where a fault strikes.
enum usbsim_fault_point
{
  USBSIM_FAULT_LIST = 1,     // libusb_get_device_list returns value (a LIBUSB_ERROR code)
  USBSIM_FAULT_OPEN = 2,     // libusb_open returns value
  USBSIM_FAULT_CLAIM = 3,    // libusb_claim_interface returns value
  USBSIM_FAULT_SUBMIT = 4,   // libusb_submit_transfer returns value; the transfer is not submitted
  USBSIM_FAULT_STATUS = 5,   // the transfer completes at once with status value (for example
                             // LIBUSB_TRANSFER_STALL, _OVERFLOW, _ERROR; _COMPLETED: a transfer
                             // reported done that moved nothing), no data moved
  USBSIM_FAULT_PARTIAL = 6,  // an IN transfer completes with LIBUSB_TRANSFER_TIMED_OUT as soon as it
                             // holds at least value bytes (whole packets) or a write of the device
                             // ended, keeping the data it received
  USBSIM_FAULT_INIT = 7,     // libusb_init returns value (no context is made)
  USBSIM_FAULT_STALL = 8     // an IN transfer takes no data (what the device writes waits) until an OUT
                             // transfer is submitted to the same device, or for at most value milliseconds
                             // from its submission, as when the host stops reading for a while; a time-out of
                             // its own that falls within the stall ends it with LIBUSB_TRANSFER_TIMED_OUT
};

// Adds a fault rule. endpoint (0 = any) filters SUBMIT, STATUS, PARTIAL and STALL; it is ignored for the others.
// The rule lets `after` matching operations pass, then strikes `times` of them (0: every one after).
// A rule counts every matching operation; an operation gets the fault of the first rule that strikes.
// Returns 0, or LIBUSB_ERROR_INVALID_PARAM for an unknown point or a value that does not fit it.
int usbsim_inject_fault(enum usbsim_fault_point point, int value, unsigned char endpoint, unsigned after,
                        unsigned times);

// Removes every fault rule, including those read from USBSIM_FAULTS.
void usbsim_clear_faults(void);

// The wait that libusb_handle_events and libusb_handle_events_completed use when nothing happens
// (libusb's 60 seconds; USBSIM_EVENT_WAIT_MS). Takes effect at the next call.
void usbsim_set_event_wait_ms(unsigned milliseconds);

// How often handle_events or handle_events_completed returned only because that wait ran out, since
// the start of the process or the last reset. Wake-ups and the caller's own time-outs are not counted.
unsigned long long usbsim_event_wait_expiries(void);
void usbsim_reset_event_wait_expiries(void);

// Hot-plug support: 1 reported, 0 not (as USBSIM_HOTPLUG=0), -1 back to the environment's setting.
void usbsim_set_hotplug(int supported);

#ifdef __cplusplus
}
#endif
