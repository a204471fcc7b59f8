/*
 * Builds a sysfs-like tree of directories, attribute files and relative symlinks under one root. A
 * port first gets its device directories, each linked to a bus, and then a class/tty entry whose
 * device link points at the innermost one. Everything lives on disk, so the object itself keeps
 * nothing but the root path.
 */
#include "fake_sysfs.h"

#include <filesystem>
#include <fstream>

namespace testsupport {
namespace fs = std::filesystem;

namespace {

void WriteAttribute(const fs::path& dir, const std::string& name, const std::string& value) {
  // An empty value leaves the attribute out altogether, so a reader meets a missing file and not a
  // blank one.
  if (value.empty()) return;
  std::ofstream(dir / name) << value << "\n";
}

}  // namespace

FakeSysfs::FakeSysfs(std::string root) : root_(std::move(root)) {
  fs::create_directories(fs::path(root_) / "class/tty");
  fs::create_directories(fs::path(root_) / "devices");
}

// A device directory with its subsystem link, as sysfs has for every device.
std::string FakeSysfs::MakeDevice(const std::string& path, const std::string& bus) {
  const fs::path dir = fs::path(root_) / "devices" / path;
  fs::create_directories(dir);
  fs::create_directories(fs::path(root_) / "bus" / bus);
  // Both directories exist by now and the target is relative to dir: devices/pnp0/00:01 links to
  // ../../../bus/pnp. create_symlink throws if the link is there already, so a device path can be
  // made once per tree.
  fs::create_symlink(fs::relative(fs::path(root_) / "bus" / bus, dir), dir / "subsystem");
  return dir.string();
}

void FakeSysfs::AddClassEntry(const std::string& name, const std::string& deviceDir) {
  const fs::path entry = fs::path(root_) / "class/tty" / name;
  fs::create_directories(entry);
  WriteAttribute(entry, "dev", "4:64");
  if (!deviceDir.empty()) fs::create_symlink(fs::relative(deviceDir, entry), entry / "device");
}

void FakeSysfs::AddVirtualTerminal(const std::string& name) { AddClassEntry(name, ""); }

void FakeSysfs::AddUart(const std::string& name, const std::string& devicePath,
                        const std::string& bus, int type) {
  MakeDevice(devicePath, bus);
  MakeDevice(devicePath + "/" + name + ":0", "serial-base");
  // For ttyS0 on pnp0/00:01 this is pnp0/00:01/ttyS0:0/ttyS0:0.0. The class entry points here, two
  // levels below the directory that names the real bus.
  const std::string port =
      MakeDevice(devicePath + "/" + name + ":0/" + name + ":0.0", "serial-base");
  AddClassEntry(name, port);
  WriteAttribute(fs::path(root_) / "class/tty" / name, "type", std::to_string(type));
}

void FakeSysfs::AddUsbPort(const std::string& name, const std::string& usbDevice,
                           const UsbAdapter& adapter) {
  const fs::path device = MakeDevice(usbDevice, "usb");
  WriteAttribute(device, "idVendor", adapter.vendorId);
  WriteAttribute(device, "idProduct", adapter.productId);
  WriteAttribute(device, "manufacturer", adapter.manufacturer);
  WriteAttribute(device, "product", adapter.product);
  WriteAttribute(device, "serial", adapter.serial);
  // The interface repeats the last part of the device path: usb1/1-2 gives usb1/1-2/1-2:1.0.
  const std::string interface = usbDevice + "/" + fs::path(usbDevice).filename().string() + ":1.0";
  std::string portDevice = MakeDevice(interface, "usb");
  if (name.rfind("ttyUSB", 0) == 0) portDevice = MakeDevice(interface + "/" + name, "usb-serial");
  AddClassEntry(name, portDevice);
}

void FakeSysfs::AddTypicalMachine() {
  AddVirtualTerminal("console");
  AddVirtualTerminal("tty0");
  AddVirtualTerminal("ptmx");
  AddUart("ttyS0", "pnp0/00:01", "pnp", 4);
  AddUart("ttyS1", "platform/serial8250", "platform", 0);  // a slot without a UART
  AddUart("ttyS10", "pci0000:00/0000:00:16.3", "pci", 4);
  AddUart("ttyS2", "pci0000:00/0000:00:16.4", "pci", 4);
  AddUsbPort("ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2",
             {"0403", "6001", "FTDI", "FT232R USB UART", "A9X1\tB"});
  AddUsbPort("ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-3", {"2341", "0043", "Arduino", "Uno", ""});
}

// Has to change together with AddTypicalMachine. The terminals and ttyS1, whose type is 0, are
// absent; ttyS2 comes before ttyS10 although it is added later; the tab in ttyUSB0's serial shows
// as a space.
std::string FakeSysfs::TypicalListing() {
  return "/dev/ttyACM0\t\tusb\t2341\t0043\tArduino\tUno\t\n"
         "/dev/ttyS0\tCOM1\tpnp\t\t\t\t\t\n"
         "/dev/ttyS2\t\tpci\t\t\t\t\t\n"
         "/dev/ttyS10\t\tpci\t\t\t\t\t\n"
         "/dev/ttyUSB0\tCOM3\tusb\t0403\t6001\tFTDI\tFT232R USB UART\tA9X1 B\n";
}

}  // namespace testsupport
