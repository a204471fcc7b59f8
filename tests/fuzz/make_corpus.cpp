// fuzz_corpus DIR: writes the fuzz target's seed inputs into DIR, each the far end of a real
// exchange between two of our drivers on the test host, recorded with its timing, and checks
// that each replays to a successful transfer. The seeds in tests/fuzz/corpus are its output.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "driver.h"
#include "driver_run.h"
#include "ferrow32.h"

namespace {

using ferrow_fuzz::Chunk;
using ferrow_fuzz::Run;
using ferrow_fuzz::Script;
using ferrow_fuzz::When;
using ferrow_test::Bytes;
using ferrow_test::TestHost;

// One exchange to record. run alone settles the driver's own mode; oneK and size matter only when
// the peer sends, ncg only when it receives by XMODEM or YMODEM. A sending driver's file is
// SendContent(), whatever size says.
struct Seed {
  std::string name;
  Run run;           // what the driver under test does
  bool peerSends;    // the peer's side of it
  int32_t ncg;       // peer receiving: its check
  bool oneK, batch;  // peer sending: its packets and protocol
  size_t size;       // peer sending: its file's size
};

// Records what the peer sends, in chunks: a new chunk when the driver under test has spoken
// since the peer's last byte (a reply) or after a second of the peer's silence.
struct Recorder {
  Script script;
  size_t peerSeen = 0;
  size_t dutSentAtLast = 0;
  uint32_t lastTick = 0;
  bool any = false;

  // Takes the peer's bytes not yet seen. peerSeen keeps the place, so calling this both from the
  // host's callback and after a step records no byte twice.
  void Take(const TestHost& peer, const TestHost& dut) {
    while (peerSeen < peer.sent.size()) {
      const uint8_t byte = peer.sent[peerSeen++];
      const uint32_t now = peer.now();
      Chunk* current = script.chunks.empty() ? nullptr : &script.chunks.back();
      // Tested before the silence, so an answer that came late is still a reply and replays when
      // the driver waits, not after a fixed time.
      if (dut.sent.size() > dutSentAtLast) {
        script.chunks.push_back(Chunk{When::kAfterReply, 0, {}});
      } else if (any && now - lastTick > 1000) {
        script.chunks.push_back(Chunk{When::kAfterGap, now - lastTick, {}});
      } else if (!current) {
        script.chunks.push_back(Chunk{When::kWithPrevious, 0, {}});
      }
      script.chunks.back().bytes.push_back(byte);
      dutSentAtLast = dut.sent.size();
      lastTick = now;
      any = true;
    }
  }
};

// Pseudo-random content from a generator seeded by the size, so a rerun sends the same file. Bits
// 16 to 23 are used because the lowest bits of such a generator repeat quickly.
Bytes PeerContent(size_t size) {
  Bytes data(size);
  uint32_t state = static_cast<uint32_t>(size) * 2654435761u + 1;
  for (uint8_t& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return data;
}

// Runs the driver and its peer against each other, one step in turn, while the Recorder notes the
// peer's side. Returns true only if both stopped without an error; *script is also filled after a
// failed exchange, but not when a start is refused.
bool Record(const Seed& seed, Script* script) {
  // One clock for both hosts, so the peer's ticks also measure the driver's waiting.
  auto clock = std::make_shared<ferrow_test::VirtualClock>();
  TestHost dutHost(clock), peerHost(clock);
  TestHost::Connect(dutHost, peerHost);
  ferrow::DriverData dutData, peerData;
  ferrow::Driver dut(dutData, dutHost), peer(peerData, peerHost);
  Recorder recorder;
  recorder.script.run = seed.run;
  // Recording inside the callback gives a byte the tick at which it was sent, not the one at the
  // end of the step.
  peerHost.peer = [&](TestHost& h) { recorder.Take(h, dutHost); };

  dut.Acquire(0);
  peer.Acquire(0);
  const bool dutSends = !seed.peerSends;
  if (seed.run == Run::kSendZmodem) {
    dutHost.PutFile(ferrow_fuzz::kSendName, ferrow_fuzz::SendContent());
    if (peer.StartZRx(0, 0) < 0) return false;
    if (dut.StartZTx(0, ferrow_fuzz::kSendName, 0) < 0) return false;
  } else if (seed.run == Run::kReceiveZmodem) {
    peerHost.PutFile("data.bin", PeerContent(seed.size));
    if (peer.StartZTx(0, "data.bin", 0) < 0) return false;
    if (dut.StartZRx(0, 0) < 0) return false;
  } else if (dutSends) {
    dutHost.PutFile(ferrow_fuzz::kSendName, ferrow_fuzz::SendContent());
    const bool oneK = seed.run != Run::kSend128;
    const bool batch = seed.run == Run::kSendBatch1K;
    // In batch mode the name travels in the protocol's header packet, so the receiver is given
    // none.
    if (peer.StartRx(0, batch ? "" : "copy.bin", seed.ncg, batch) < 0) return false;
    if (dut.StartTx(0, ferrow_fuzz::kSendName, oneK, batch) < 0) return false;
  } else {
    peerHost.PutFile("data.bin", PeerContent(seed.size));
    // Only the receiver is told the check: in XMODEM and YMODEM its handshake character tells the
    // sender which to use.
    const int32_t ncg = seed.run == Run::kReceiveChecksum ? TQ_NCG_CHECKSUM
                        : (seed.run == Run::kReceiveStream || seed.run == Run::kReceiveBatchStream)
                            ? TQ_NCG_STREAM
                            : TQ_NCG_CRC;
    const bool batch = seed.run == Run::kReceiveBatch || seed.run == Run::kReceiveBatchStream;
    if (peer.StartTx(0, "data.bin", seed.oneK, batch) < 0) return false;
    if (dut.StartRx(0, batch ? "" : "out.bin", ncg, batch) < 0) return false;
  }
  bool dutRunning = true, peerRunning = true;
  // The cap ends an exchange in which the two would wait for each other for ever; a side still
  // running then makes ok false.
  for (long calls = 0; (dutRunning || peerRunning) && calls < 1000000; ++calls) {
    if (peerRunning) peerRunning = peer.RunSteps(0) == 1;
    // Must come before the driver's step: bytes left over here would otherwise be taken after the
    // driver has sent more, and count as a reply.
    recorder.Take(peerHost, dutHost);
    if (dutRunning) dutRunning = dut.RunSteps(0) == 1;
  }
  const bool ok = !dutRunning && !peerRunning && dut.GetParameter(0, TQ_LAST_ERROR) == 0 &&
                  peer.GetParameter(0, TQ_LAST_ERROR) == 0;
  *script = recorder.script;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_corpus DIR\n");
    return 2;
  }
  std::vector<Seed> seeds;
  const struct {
    const char* name;
    Run run;
    bool oneK;
    bool batch;
  } receives[] = {
      {"receive-checksum", Run::kReceiveChecksum, false, false},
      {"receive-crc", Run::kReceiveCrc, false, false},
      {"receive-crc-1k", Run::kReceiveCrc, true, false},
      {"receive-stream", Run::kReceiveStream, true, false},
      {"receive-batch", Run::kReceiveBatch, true, true},
      {"receive-batch-128", Run::kReceiveBatch, false, true},
      {"receive-batch-stream", Run::kReceiveBatchStream, true, true},
  };
  // Seven modes by four sizes, 28 seeds: less than a packet, exactly one of 128 bytes, one byte
  // over 1 KiB, and several packets.
  for (const auto& r : receives)
    for (size_t size : {1, 128, 1025, 3000})
      seeds.push_back({std::string(r.name) + "-" + std::to_string(size), r.run, true, 0, r.oneK,
                       r.batch, size});
  seeds.push_back({"receive-batch-empty", Run::kReceiveBatch, true, 0, true, true, 0});
  seeds.push_back({"send-128-crc", Run::kSend128, false, TQ_NCG_CRC, false, false, 0});
  seeds.push_back({"send-128-checksum", Run::kSend128, false, TQ_NCG_CHECKSUM, false, false, 0});
  seeds.push_back({"send-1k-crc", Run::kSend1K, false, TQ_NCG_CRC, true, false, 0});
  seeds.push_back({"send-1k-stream", Run::kSend1K, false, TQ_NCG_STREAM, true, false, 0});
  seeds.push_back({"send-batch-crc", Run::kSendBatch1K, false, TQ_NCG_CRC, true, true, 0});
  seeds.push_back({"send-batch-stream", Run::kSendBatch1K, false, TQ_NCG_STREAM, true, true, 0});
  for (size_t size : {0, 1, 3000, 7000})
    seeds.push_back({"receive-zmodem-" + std::to_string(size), Run::kReceiveZmodem, true, 0, false,
                     true, size});
  seeds.push_back({"send-zmodem", Run::kSendZmodem, false, 0, false, false, 0});

  int problems = 0;
  for (const Seed& seed : seeds) {
    Script script;
    if (!Record(seed, &script)) {
      std::fprintf(stderr, "%s: the recorded exchange did not succeed\n", seed.name.c_str());
      ++problems;
      continue;
    }
    const ferrow_fuzz::RunResult replay = ferrow_fuzz::RunScript(script);
    // A failed replay is counted like a failed recording, but its file is still written.
    if (replay.lastError != 0 || !replay.violations.empty()) {
      std::fprintf(stderr, "%s: the replay ended with %d%s%s\n", seed.name.c_str(),
                   replay.lastError, replay.violations.empty() ? "" : ", ",
                   replay.violations.empty() ? "" : replay.violations[0].c_str());
      ++problems;
    }
    const Bytes input = ferrow_fuzz::EncodeScript(script);
    // The stream creates the file, or replaces an older one, but not DIR, which must exist.
    std::ofstream out(std::string(argv[1]) + "/" + seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size()));
    std::printf("%-28s %6zu bytes, %3zu chunks, replay %d in %ld calls\n", seed.name.c_str(),
                input.size(), script.chunks.size(), replay.lastError, replay.calls);
  }
  return problems == 0 ? 0 : 1;
}
