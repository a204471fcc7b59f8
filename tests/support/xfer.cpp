// xfer: sends or receives files over a serial port with the public C interface only, the way
// an application does. The end-to-end and interoperability tests run it as a separate process.
//
//   xfer send|receive --port N [--device PATH] [--1k] [--batch] [--one-batch] [--batches K]
//        [--ncg nak|crc|stream] [--zmodem] [--escape] [--resume] [--debug L] [--timeout S]
//        FILE...
//
// send: each FILE in turn, one transfer each (in batch mode each file is a batch of its own);
// with --one-batch all FILEs go in one batch, each next one handed over with tqNextFile;
// --zmodem sends them all in one ZMODEM session the same way (--escape, --resume: its options).
// receive --zmodem: one ZMODEM session into the directory FILE; "files N" tells the files
// that arrived.
// receive: one transfer into FILE; with --batch, FILE is the directory to receive into and
// --batches K receives K batches one after another. --port is the COM number, 1 to 9;
// --device maps that COM port to PATH. Diagnostic lines go to stderr; stdout gets "ready" once
// the port is open, then one "result CODE" line per transfer. Exit status: 0 all transfers
// succeeded, 1 a transfer failed or the time-out expired, 2 bad usage or the port or driver could
// not be set up.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver_api.h"
#include "tamrel32.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  bool send = false;
  int comNumber = 0;
  std::string device;
  bool oneK = false;
  bool batch = false;
  bool oneBatch = false;
  int zmodemOptions = -1;  // -1: not ZMODEM; otherwise tqStartZTx's options
  int batches = 1;
  int ncg = TQ_NCG_CRC;
  int debug = 1;
  int timeoutSeconds = 120;
  std::vector<std::string> files;
};

int usage(const char* problem) {
  std::fprintf(stderr,
               "xfer: %s\nusage: xfer send|receive --port N [--device PATH] [--1k] [--batch] "
               "[--one-batch] [--batches K] [--ncg nak|crc|stream] [--debug L] [--timeout S] "
               "FILE...\n",
               problem);
  return 2;
}

bool parseNumber(const char* text, int low, int high, int* value) {
  char* end = nullptr;
  long number = std::strtol(text, &end, 10);
  if (!text[0] || *end || number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

// Returns 0 when the options are complete, or the exit status of a usage error.
int parse(int argc, char** argv, Options* options) {
  if (argc < 2) return usage("no command");
  std::string command = argv[1];
  if (command != "send" && command != "receive") return usage("command is send or receive");
  options->send = command == "send";
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto takes = [&](const char* name) { return arg == name && value && ++i; };
    if (takes("--port")) {
      if (!parseNumber(value, 1, 9, &options->comNumber)) return usage("--port is 1 to 9");
    } else if (takes("--device")) {
      options->device = value;
    } else if (arg == "--1k") {
      options->oneK = true;
    } else if (arg == "--batch") {
      options->batch = true;
    } else if (arg == "--one-batch") {
      options->batch = true;
      options->oneBatch = true;
    } else if (arg == "--zmodem") {
      if (options->zmodemOptions < 0) options->zmodemOptions = 0;
      options->oneBatch = true;
    } else if (arg == "--escape") {
      options->zmodemOptions =
          (options->zmodemOptions < 0 ? 0 : options->zmodemOptions) | TQ_Z_ESCAPE_ALL;
      options->oneBatch = true;
    } else if (arg == "--resume") {
      options->zmodemOptions =
          (options->zmodemOptions < 0 ? 0 : options->zmodemOptions) | TQ_Z_RESUME;
      options->oneBatch = true;
    } else if (takes("--batches")) {
      if (!parseNumber(value, 1, 1000, &options->batches)) return usage("bad --batches");
    } else if (takes("--ncg")) {
      std::string mode = value;
      if (mode == "nak")
        options->ncg = TQ_NCG_CHECKSUM;
      else if (mode == "crc")
        options->ncg = TQ_NCG_CRC;
      else if (mode == "stream")
        options->ncg = TQ_NCG_STREAM;
      else
        return usage("--ncg is nak, crc or stream");
    } else if (takes("--debug")) {
      if (!parseNumber(value, 0, 3, &options->debug)) return usage("--debug is 0 to 3");
    } else if (takes("--timeout")) {
      if (!parseNumber(value, 1, 86400, &options->timeoutSeconds)) return usage("bad --timeout");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage(("unknown or incomplete option " + arg).c_str());
    } else {
      options->files.push_back(arg);
    }
  }
  if (options->comNumber == 0) return usage("--port is required");
  if (options->files.empty()) return usage("no FILE");
  if (!options->send && options->files.size() != 1) return usage("receive takes one FILE");
  return 0;
}

void printMessages() {
  char line[96];
  for (;;) {
    std::memset(line, 0, sizeof line);
    if (tqGetMessage(line, sizeof line - 1) != 1) break;
    std::fprintf(stderr, "%s\n", line);
  }
}

// Runs the started transfer to its end or the deadline; returns its result code. The names in
// `more` are handed over one by one for the batch under way, on later turns while the
// driver's slot is taken.
int runTransfer(int port, Clock::time_point deadline, bool* timedOut,
                std::vector<std::string> more = {}) {
  std::size_t handed = 0;
  while (tqDriver(port) != 0) {
    if (handed < more.size() && tqNextFile(port, more[handed].c_str()) == 0) ++handed;
    printMessages();
    if (Clock::now() > deadline) {
      tqAbort(port);
      *timedOut = true;
      break;
    }
  }
  printMessages();
  int code = tqGetParameter(port, TQ_LAST_ERROR);
  if (!more.empty()) {
    std::printf("files %d\n", static_cast<int>(tqGetParameter(port, TQ_FILES_DONE)));
    if (code == 0 && handed < more.size()) code = -1;  // a file missed its turn
  }
  std::printf("result %d\n", *timedOut ? -1 : code);
  std::fflush(stdout);
  return *timedOut ? -1 : code;
}

// Lets the last bytes leave before the port closes. On a pseudo-terminal the output count is
// 0 as soon as the kernel has the bytes, not when the far side has read them, and a close
// that discards unread output would lose them; hence the short pause after the count.
void drainOutput(int port) {
  const auto limit = Clock::now() + std::chrono::seconds(5);
  while (SioTxQue(port) > 0 && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int status = parse(argc, argv, &options)) return status;
  const int port = options.comNumber - 1;
  if (!options.device.empty())
    setenv(("TAMREL_COM" + std::to_string(options.comNumber)).c_str(), options.device.c_str(), 1);
  const bool zmodemReceive = !options.send && options.zmodemOptions >= 0;
  if (!options.send && (options.batch || zmodemReceive) && chdir(options.files[0].c_str()) != 0) {
    std::perror(("xfer: " + options.files[0]).c_str());
    return 2;
  }

  int rc = SioReset(port, 4096, 4096);
  if (rc < 0) {
    std::fprintf(stderr, "xfer: SioReset(COM%d) = %d, system error %d\n", options.comNumber, rc,
                 SioWinError());
    return 2;
  }
  rc = tqAcquire(port);
  if (rc < 0) {
    std::fprintf(stderr, "xfer: tqAcquire(%d) = %d\n", port, rc);
    SioDone(port);
    return 2;
  }
  tqDebug(options.debug);
  // The port is open and no byte that arrives from now on is lost: the far end may start.
  std::printf("ready\n");
  std::fflush(stdout);

  const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool timedOut = false;
  int failures = 0;
  const int transfers = options.oneBatch ? 1
                        : options.send   ? static_cast<int>(options.files.size())
                                         : (options.batch ? options.batches : 1);
  for (int i = 0; i < transfers && failures == 0; ++i) {
    if (options.send && options.zmodemOptions >= 0) {
      rc = tqStartZTx(port, options.files[i].c_str(), options.zmodemOptions);
    } else if (options.send) {
      rc = tqStartTx(port, options.files[i].c_str(), options.oneK, options.batch);
    } else if (zmodemReceive) {
      rc = tqStartZRx(port, options.zmodemOptions);
    } else {
      rc = tqStartRx(port, options.batch ? "" : options.files[0].c_str(), options.ncg,
                     options.batch);
    }
    if (rc < 0) {
      std::fprintf(stderr, "xfer: start = %d\n", rc);
      printMessages();
      ++failures;
      break;
    }
    std::vector<std::string> more;
    if (options.send && options.oneBatch)
      more.assign(options.files.begin() + 1, options.files.end());
    if (runTransfer(port, deadline, &timedOut, more) != 0) ++failures;
    if (zmodemReceive) {
      std::printf("files %d\n", static_cast<int>(tqGetParameter(port, TQ_FILES_DONE)));
      std::fflush(stdout);
    }
  }
  if (timedOut) std::fprintf(stderr, "xfer: timed out after %d s\n", options.timeoutSeconds);

  drainOutput(port);
  tqRelease(port);
  SioDone(port);
  return failures == 0 ? 0 : 1;
}
