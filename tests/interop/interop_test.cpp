// Our driver with lrzsz on the other end of the line. lrzsz runs behind a PeerRelay (its
// stdin/stdout a socket pair, never a terminal); our xfer opens the relay's device.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "line_recorder.h"
#include "nullmodem/peer_relay.h"
#include "test_files.h"
#include "xfer_process.h"

namespace {

using nullmodem::ChildOptions;
using testsupport::Bytes;

constexpr int kFromPeer = 0;  // PeerRelay trace direction of lrzsz's bytes
constexpr int kToPeer = 1;

struct PeerCase {
  const char* name;
  bool weSend;
  std::vector<std::string> peer;  // lrzsz command; the file names are appended
  std::vector<std::string> ours;  // xfer command and options, without files
  bool batch;
};

const PeerCase kCases[] = {
    // Our sender to lrzsz's receivers.
    {"ToRxChecksum", true, {"rx"}, {"send"}, false},
    {"ToRxCrc", true, {"rx", "-c"}, {"send"}, false},
    {"ToRxCrcOneK", true, {"rx", "-c"}, {"send", "--1k"}, false},
    {"ToRb", true, {"rb"}, {"send", "--batch"}, true},
    {"ToRbOneK", true, {"rb"}, {"send", "--batch", "--1k"}, true},
    // lrzsz's senders to our receiver; sb sends two files in one batch.
    {"FromSxChecksum", false, {"sx"}, {"receive", "--ncg", "nak"}, false},
    {"FromSxCrc", false, {"sx"}, {"receive", "--ncg", "crc"}, false},
    {"FromSxOneK", false, {"sx", "-k"}, {"receive", "--ncg", "crc"}, false},
    {"FromSb", false, {"sb"}, {"receive", "--batch", "--ncg", "crc"}, true},
    {"FromSbOneK", false, {"sb", "-k"}, {"receive", "--batch", "--ncg", "crc"}, true},
    // Streaming: sb answers 'G' by sending without waiting for acknowledgements.
    {"FromSbStream", false, {"sb"}, {"receive", "--batch", "--ncg", "stream"}, true},
};

void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.name; }

const std::size_t kSizes[] = {0, 1, 127, 128, 129, 1023, 1024, 1025, 300 * 1024};
// The second file of an sb batch.
constexpr std::size_t kCompanionSize = 1000;

// Every case with every size, except an empty file without batch: XMODEM cannot carry it (it
// has no first packet), and the end-to-end tests check that our sender refuses it.
std::vector<std::tuple<PeerCase, std::size_t>> allRuns() {
  std::vector<std::tuple<PeerCase, std::size_t>> runs;
  for (const PeerCase& c : kCases)
    for (std::size_t size : kSizes)
      if (c.batch || size > 0) runs.emplace_back(c, size);
  return runs;
}

int timeoutFor(std::size_t bytes) { return 60 + static_cast<int>(bytes / 1024); }

class Interop : public ::testing::TestWithParam<std::tuple<PeerCase, std::size_t>> {};

TEST_P(Interop, FilesArriveIntact) {
  const PeerCase& c = std::get<0>(GetParam());
  const std::size_t size = std::get<1>(GetParam());
  testsupport::TempDir dir("interop");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  std::vector<std::string> names = {"data.bin"};
  if (!c.weSend && c.batch) names.push_back("second.bin");
  std::vector<Bytes> contents;
  for (std::size_t i = 0; i < names.size(); ++i) {
    contents.push_back(testsupport::randomBytes(i == 0 ? size : kCompanionSize,
                                                static_cast<std::uint32_t>(size + 11 * i)));
    ASSERT_TRUE(testsupport::writeFile(source + "/" + names[i], contents[i]));
  }
  const int timeout = timeoutFor(size + kCompanionSize);

  // lrzsz: the sender in source/ with the file names, the receiver in a fresh target/.
  ChildOptions peerOptions;
  peerOptions.argv = c.peer;
  peerOptions.workingDirectory = c.weSend ? target : source;
  peerOptions.logPath = dir.file("lrzsz.log");
  if (c.weSend && !c.batch) peerOptions.argv.push_back("received.bin");
  if (!c.weSend) peerOptions.argv.insert(peerOptions.argv.end(), names.begin(), names.end());

  // Ours: the sender in source/ with the name as it goes into the header, the receiver
  // writing into target/.
  std::vector<std::string> ours = c.ours;
  if (c.weSend)
    ours.push_back("data.bin");
  else
    ours.push_back(c.batch ? target : "received.bin");

  std::string error;
  testsupport::LineRecorder recorder;
  nullmodem::PeerRelay peer;
  ASSERT_TRUE(peer.open(&error, recorder.trace())) << error;
  testsupport::XferProcess xfer;
  testsupport::XferOptions xferOptions{peer.slavePath(), ours, c.weSend ? source : target,
                                       dir.file("xfer.log"), timeout};
  // Ours opens the device first, so lrzsz's first handshake or packet is not missed.
  ASSERT_TRUE(xfer.start(XFER_PATH, xferOptions, &error)) << error;
  ASSERT_TRUE(peer.launch(peerOptions, &error)) << error;
  const int ourExit = xfer.wait();
  const int peerExit = peer.wait(10000);  // lrzsz has finished by the time we have
  const std::string eot = testsupport::describe(
      testsupport::eotExchanges(recorder.chunks(), c.weSend ? kToPeer : kFromPeer));
  RecordProperty("eot", eot);
  std::cout << "[eot] " << c.name << "_" << size << ": " << eot << std::endl;

  const std::string logs = "xfer:\n" + xfer.log() + "lrzsz:\n" +
                           testsupport::readText(dir.file("lrzsz.log")) + "EOT: " + eot;
  EXPECT_EQ(ourExit, 0) << logs;
  EXPECT_EQ(peerExit, 0) << logs;
  if (c.batch) {
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(testsupport::listDirectory(target), sorted) << logs;
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_TRUE(testsupport::readFile(target + "/" + names[i]) == contents[i]) << names[i];
  } else {
    Bytes got = testsupport::readFile(target + "/received.bin");
    EXPECT_TRUE(got == testsupport::paddedToRecord(contents[0]))
        << got.size() << " bytes received for " << size << "\n"
        << logs;
  }
}

// Several files in one batch from our sender (each next one handed over with tqNextFile)
// to rb, which takes every file of a batch: all arrive, byte for byte, under their names.
class InteropBatch : public ::testing::TestWithParam<bool> {};

TEST_P(InteropBatch, SeveralFilesInOneBatchToRb) {
  const bool oneK = GetParam();
  testsupport::TempDir dir("interop");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin", "d.bin"};
  const std::size_t sizes[] = {1025, 0, 129, 20000};
  std::vector<Bytes> contents;
  for (std::size_t i = 0; i < names.size(); ++i) {
    contents.push_back(testsupport::randomBytes(sizes[i], static_cast<std::uint32_t>(70 + i)));
    ASSERT_TRUE(testsupport::writeFile(source + "/" + names[i], contents[i]));
  }
  ChildOptions peerOptions;
  peerOptions.argv = {"rb"};
  peerOptions.workingDirectory = target;
  peerOptions.logPath = dir.file("lrzsz.log");
  std::vector<std::string> ours = {"send", "--one-batch"};
  if (oneK) ours.push_back("--1k");
  ours.insert(ours.end(), names.begin(), names.end());

  std::string error;
  nullmodem::PeerRelay peer;
  ASSERT_TRUE(peer.open(&error)) << error;
  testsupport::XferProcess xfer;
  testsupport::XferOptions xferOptions{peer.slavePath(), ours, source, dir.file("xfer.log"), 90};
  ASSERT_TRUE(xfer.start(XFER_PATH, xferOptions, &error)) << error;
  ASSERT_TRUE(peer.launch(peerOptions, &error)) << error;
  const int ourExit = xfer.wait();
  const int peerExit = peer.wait(10000);
  const std::string logs =
      "xfer:\n" + xfer.log() + "lrzsz:\n" + testsupport::readText(dir.file("lrzsz.log"));
  EXPECT_EQ(ourExit, 0) << logs;
  EXPECT_EQ(peerExit, 0) << logs;
  EXPECT_EQ(xfer.results(), std::vector<int>{0}) << logs;
  EXPECT_NE(xfer.log().find("files 4"), std::string::npos) << logs;
  EXPECT_EQ(testsupport::listDirectory(target), names) << logs;
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_TRUE(testsupport::readFile(target + "/" + names[i]) == contents[i]) << names[i];
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, InteropBatch, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OneK" : "Packets128");
                         });

INSTANTIATE_TEST_SUITE_P(Lrzsz, Interop, ::testing::ValuesIn(allRuns()),
                         [](const ::testing::TestParamInfo<Interop::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
