// ferrow ports: the machine's serial ports as a table, from the serial library's listing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "host.h"
#include "messages.h"
#include "tamrel32.h"

namespace ferrow_tool {
namespace {

// SioListPorts' fields, in its order.
enum Field { kDevice, kPort, kBus, kVendor, kProductId, kManufacturer, kProduct, kSerial, kFields };

// Cuts one listing line at its tabs and returns exactly kFields entries, so callers may index the
// result with any Field value. Two tabs in a row give an empty field, not a skipped one, which
// keeps later fields in their places.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  // Pads a line that ends early with empty strings and drops anything after the serial.
  fields.resize(kFields);
  return fields;
}

// The listing, with a buffer that grows until the whole text fits. Returns the count or the
// library's negative code.
int32_t ReadListing(std::string* text) {
  // Starts at 4096 bytes and grows fourfold on each TAMREL_ERR_RANGE; after six growths the size
  // is 1 << 24 and the next answer is final, whatever it is.
  std::vector<char> buffer(4096);
  for (;;) {
    const int32_t count = SioListPorts(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (count != TAMREL_ERR_RANGE || buffer.size() >= (1u << 24)) {
      // A cut listing still carries usable lines, so its text is handed over too; on other
      // negative codes *text stays as it was.
      if (count >= 0 || count == TAMREL_LIST_CUT) *text = buffer.data();
      return count;
    }
    buffer.resize(buffer.size() * 4);
  }
}

// Joins the names that are present: "A", "B" and "12" give "A B, serial 12", the serial alone
// gives "serial 12", and none gives an empty text.
std::string Description(const std::vector<std::string>& f) {
  std::string text = f[kManufacturer];
  if (!f[kProduct].empty()) text += (text.empty() ? "" : " ") + f[kProduct];
  if (!f[kSerial].empty()) text += (text.empty() ? "serial " : ", serial ") + f[kSerial];
  return text;
}

// Network ports and descriptors are not the machine's to list: the help says how to reach them.
const char kPortsHelp[] =
    "usage: ferrow ports\n"
    "Lists the serial ports this machine has: the COM N that opens each (through\n"
    "TAMREL_COMN or the /dev/ttyS<N-1> default), the device, the bus and a USB\n"
    "adapter's ids and names. Pseudo-terminals are not listed, nor are serial\n"
    "servers: reach one with --device socket://HOST:PORT (raw TCP) or\n"
    "--device rfc2217://HOST:PORT (telnet with RFC 2217) on send and receive.\n";

}  // namespace

int RunPortsCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kPortsHelp, stdout);
    return kExitOk;
  }
  if (!args.empty()) return UsageError("ports takes no arguments", kExitUsage);
  std::string listing;
  const int32_t count = ReadListing(&listing);
  // A cut listing has a negative code but is no failure: the table is still printed, with a note
  // on stderr after it.
  const bool cut = count == TAMREL_LIST_CUT;
  if (count < 0 && !cut) {
    std::fprintf(
        stderr, "ferrow: cannot list the serial ports: %s (error %d)\n",
        count == TAMREL_ERR_SYSTEM ? SystemErrorText(SioWinError()).c_str() : ErrorText(count),
        static_cast<int>(count));
    return kExitPort;
  }
  if (count == 0) {
    std::puts("no serial ports found");
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows = {{"PORT", "DEVICE", "BUS", "USB ID", "DESCRIPTION"}};
  std::string::size_type start = 0;
  while (start < listing.size()) {
    const std::string::size_type end = listing.find('\n', start);
    const std::vector<std::string> f = SplitTabs(listing.substr(start, end - start));
    const std::string usbId = f[kVendor].empty() ? "" : f[kVendor] + ":" + f[kProductId];
    rows.push_back({f[kPort].empty() ? "-" : f[kPort], f[kDevice], f[kBus], usbId, Description(f)});
    // Without this stop, npos + 1 would wrap to 0 and the loop would read the listing again from
    // its start. A final newline leaves start at the end, so it adds no empty row.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The heading is row 0 and counts towards the widths, so a column is at least as wide as its
  // title.
  std::vector<std::string::size_type> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column's width plus a gap of two: "3" under "PORT" gets 4 - 1 + 2 = 5 spaces.
      // The last column needs none.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::puts(SafeText(line).c_str());
  }
  if (cut) {
    std::fprintf(stderr, "ferrow: the machine has more serial ports than the %zu listed\n",
                 rows.size() - 1);
  }
  return kExitOk;
}

}  // namespace ferrow_tool
