// A made-up sysfs tree, laid out like the kernel's for serial ports, for SioListPorts and
// `ferrow ports` (TAMREL_SYSFS_ROOT points the serial library at it).
#ifndef FERROW_TESTS_SUPPORT_FAKE_SYSFS_H
#define FERROW_TESTS_SUPPORT_FAKE_SYSFS_H

#include <string>

namespace testsupport {

struct UsbAdapter {
  std::string vendorId, productId, manufacturer, product, serial;  // empty: no such file
};

class FakeSysfs {
 public:
  explicit FakeSysfs(std::string root);  // root must be a fresh directory

  const std::string& root() const { return root_; }
  // A terminal without hardware (console, tty0, ptmx): only its class entry.
  void AddVirtualTerminal(const std::string& name);
  // A UART on a bus, behind the serial core's own two devices, with its "type" attribute
  // (0: the driver found no UART there).
  void AddUart(const std::string& name, const std::string& devicePath, const std::string& bus,
               int type);
  // A USB adapter at devices/<usbDevice>; ttyUSB ports sit below the interface, ttyACM
  // ports are the interface itself.
  void AddUsbPort(const std::string& name, const std::string& usbDevice, const UsbAdapter& adapter);

  // Five ports and two terminals; TypicalListing() is what SioListPorts makes of them
  // with TAMREL_COM3=/dev/ttyUSB0 and no other TAMREL_COMn.
  void AddTypicalMachine();
  static std::string TypicalListing();

 private:
  std::string MakeDevice(const std::string& path, const std::string& bus);
  void AddClassEntry(const std::string& name, const std::string& deviceDir);

  std::string root_;
};

}  // namespace testsupport

#endif
