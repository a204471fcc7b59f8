// The null-modem's line options: seeded faults per direction, pacing and latency, and the
// command-line options that set them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device_io.h"
#include "nullmodem/cable_arguments.h"
#include "nullmodem/child_process.h"
#include "nullmodem/null_modem.h"
#include "test_files.h"

namespace {

using nullmodem::CableOptions;
using nullmodem::LineOptions;
using testsupport::Bytes;
using Clock = std::chrono::steady_clock;

// A started cable with both ends opened like a program opens them.
struct OpenCable {
  nullmodem::NullModem cable;
  int ends[2] = {-1, -1};

  // A constructor cannot use gtest's ASSERT macros, so a failed start or open does not stop the
  // test here. Each test has to check ok() before it carries anything.
  explicit OpenCable(const CableOptions& options) {
    std::string error;
    EXPECT_TRUE(cable.start(options, &error)) << error;
    for (int end = 0; end < 2; ++end) ends[end] = testsupport::openDevice(cable.slavePath(end));
  }
  ~OpenCable() {
    for (int fd : ends)
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ends[0] >= 0 && ends[1] >= 0; }

  // Sends data from end `from` in writes of `chunk` bytes and returns what reached the other
  // end before it stayed quiet for quietMs.
  Bytes carry(int from, const Bytes& data, std::size_t chunk = 4096, int quietMs = 300) {
    Bytes got;
    // The reader starts before the first write, so a block larger than the buffers on the way
    // cannot stall the writes. It stops at data.size() bytes or after quietMs of silence, so
    // quietMs has to be longer than the gaps the line's options cause.
    std::thread reader([&] { got = testsupport::readUpTo(ends[1 - from], data.size(), quietMs); });
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      Bytes part(data.begin() + at, data.begin() + std::min(data.size(), at + chunk));
      EXPECT_TRUE(testsupport::writeAll(ends[from], part));
    }
    // The reader thread writes got until this join; using it earlier would be a data race.
    reader.join();
    return got;
  }
};

// Sets faults for one direction and leaves the other at its defaults, so a test can use the other
// as its control. Direction 0 carries from end 0 to end 1, direction 1 the other way.
CableOptions faulty(int direction, double drop, double flip, std::uint64_t seed) {
  CableOptions options;
  options.direction[direction].dropProbability = drop;
  options.direction[direction].flipProbability = flip;
  options.seed = seed;
  return options;
}

TEST(ShapedLine, DropEverythingLosesEveryByteOfThatDirectionOnly) {
  OpenCable line(faulty(0, 1.0, 0, 7));
  ASSERT_TRUE(line.ok());
  const Bytes forth = testsupport::randomBytes(5000, 1);
  const Bytes back = testsupport::randomBytes(5000, 2);
  EXPECT_TRUE(line.carry(0, forth).empty());
  EXPECT_TRUE(line.carry(1, back) == back) << "the other direction has no faults";
  EXPECT_EQ(line.cable.forwarded(0), forth.size()) << "dropped bytes still count as carried";
  EXPECT_EQ(line.cable.faults(0).dropped, forth.size());
  EXPECT_EQ(line.cable.faults(1).dropped, 0u);
}

TEST(ShapedLine, FlipEverythingChangesExactlyOneBitOfEachByte) {
  OpenCable line(faulty(1, 0, 1.0, 3));
  ASSERT_TRUE(line.ok());
  const Bytes data = testsupport::randomBytes(4000, 3);
  const Bytes got = line.carry(1, data);
  ASSERT_EQ(got.size(), data.size());
  // 4,000 flips spread evenly over eight bits give about 500 each, so a bit without a single hit
  // cannot be put down to chance.
  std::vector<int> bitHits(8, 0);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const unsigned difference = static_cast<unsigned>(data[i] ^ got[i]);
    ASSERT_EQ(std::bitset<8>(difference).count(), 1u) << "byte " << i;
    for (int bit = 0; bit < 8; ++bit) bitHits[bit] += (difference >> bit) & 1;
  }
  for (int bit = 0; bit < 8; ++bit) EXPECT_GT(bitHits[bit], 0) << "bit " << bit << " never hit";
  EXPECT_EQ(line.cable.faults(1).flipped, data.size());
}

// Chosen bytes: exactly the one named is lost or replaced, by its position or as the n-th
// of its value, whatever the chunks; nothing else changes.
TEST(ShapedLine, ChosenBytesAreLostOrReplacedExactly) {
  Bytes data(3000);
  // Values repeat every seven bytes, so a 6 stands at indexes 6, 13, 20 and so on, and neighbours
  // differ: losing the byte one place off would show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 7);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
    CableOptions options;
    // The fields are position, value, occurrence and replacement. Positions count from 1, and 0
    // there means the rule goes by value; a replacement of -1 drops the byte. So the first rule
    // loses byte 100 and the second turns the third 6 into 0x47.
    options.direction[0].rules = {{100, -1, 1, -1}, {0, 6, 3, 0x47}};
    OpenCable line(options);
    ASSERT_TRUE(line.ok());
    Bytes expected = data;
    expected[6 + 2 * 7] = 0x47;             // the third 6: at index 20
    expected.erase(expected.begin() + 99);  // the hundredth byte
    EXPECT_TRUE(line.carry(0, data, chunk) == expected) << "chunks of " << chunk;
    EXPECT_EQ(line.cable.faults(0).dropped, 1u);
    EXPECT_EQ(line.cable.faults(0).replaced, 1u);
  }
}

TEST(ShapedLine, SameSeedSameFaultsWhateverTheChunks) {
  const Bytes data = testsupport::randomBytes(20000, 4);
  const std::size_t chunks[] = {1, 137, 4096};
  Bytes first;
  for (std::size_t chunk : chunks) {
    // Each round gets a new cable, so that the seed, and not what an earlier round carried,
    // decides the faults.
    OpenCable line(faulty(0, 0.05, 0.05, 1234));
    ASSERT_TRUE(line.ok());
    Bytes got = line.carry(0, data, chunk);
    if (first.empty()) {
      first = got;
      // Roughly the asked-for rates: 1,000 of each expected.
      EXPECT_GT(line.cable.faults(0).dropped, 700u);
      EXPECT_LT(line.cable.faults(0).dropped, 1300u);
      // These limits sit lower than those for drops, centred on 950: with 5% dropped, 19,000 bytes
      // are left, and 5% of those is 950.
      EXPECT_GT(line.cable.faults(0).flipped, 650u);
      EXPECT_LT(line.cable.faults(0).flipped, 1250u);
      EXPECT_EQ(got.size(), data.size() - line.cable.faults(0).dropped);
    }
    EXPECT_TRUE(got == first) << "chunks of " << chunk;
  }
  OpenCable other(faulty(0, 0.05, 0.05, 1235));
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other.carry(0, data) == first) << "another seed gives other faults";
}

TEST(ShapedLine, PacedBytesArriveInOrderNoFasterThanTheRate) {
  CableOptions options;
  options.direction[0].bitsPerSecond = 115200;
  OpenCable line(options);
  ASSERT_TRUE(line.ok());
  // 2,304 bytes at 11,520 bytes per second: 0.2 s on the line.
  const Bytes data = testsupport::randomBytes(2304, 5);
  const auto start = Clock::now();
  const Bytes got = line.carry(0, data, 100, 2000);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(got == data);
  // Ten bits a byte turn 115,200 bit/s into the 11,520 bytes above. The limit is 0.16 s, a fifth
  // under the nominal time, to allow for timing slack.
  EXPECT_GE(seconds, 0.8 * 0.2);
  // The reverse direction has no pacing: the same bytes come back in a fraction of that.
  const auto backStart = Clock::now();
  EXPECT_TRUE(line.carry(1, data, 4096, 300) == data);
  const double backSeconds = std::chrono::duration<double>(Clock::now() - backStart).count();
  EXPECT_LT(backSeconds - 0.3, seconds) << "unpaced direction as slow as the paced one";
}

TEST(ShapedLine, APacedLineNeverHoldsItsSenderBackWhenNobodyReads) {
  CableOptions options;
  options.direction[0].bitsPerSecond = 1000000;  // 100,000 bytes/s
  OpenCable line(options);
  ASSERT_TRUE(line.ok());
  // Far more than the buffers on the way hold; end 1 reads nothing while it is sent.
  const Bytes data = testsupport::randomBytes(300 * 1024, 8);
  const auto start = Clock::now();
  ASSERT_TRUE(testsupport::writeAll(line.ends[0], data)) << "the sender was held back";
  // 300 KiB at 100,000 bytes per second takes about 3.1 s, so 10 s leaves room for a slow machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last bytes' time
  const Bytes got = testsupport::readUpTo(line.ends[1], data.size(), 300);
  const std::uint64_t lost = line.cable.faults(0).overruns;
  EXPECT_GT(lost, 0u);
  EXPECT_EQ(got.size() + lost, data.size()) << "every byte arrived or was counted lost";
  // What the far end kept came in order, with the lost bytes missing from it.
  std::size_t at = 0;
  // Looks for got as a subsequence of data: each received byte is matched with the next equal byte
  // sent, and those skipped count as lost. With 5 7 7 9 sent and 5 7 9 received, the search passes
  // over the second 7.
  for (unsigned char byte : got) {
    while (at < data.size() && data[at] != byte) ++at;
    ASSERT_LT(at, data.size()) << "a byte that was not sent, or out of order";
    // Steps past the matched byte, so that a byte delivered twice cannot match the same sent byte
    // again.
    ++at;
  }
}

TEST(ShapedLine, LatencyDelaysEveryByte) {
  CableOptions options;
  options.direction[1].latencyMicroseconds = 150000;
  OpenCable line(options);
  ASSERT_TRUE(line.ok());
  const Bytes one = {0x43};
  const auto start = Clock::now();
  EXPECT_TRUE(line.carry(1, one, 1, 2000) == one);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(120));
}

// One command line and what it should leave behind. The LineOptions values are rate in bits per
// second, latency in microseconds, drop and flip probability, then byte rules; seed is 1 where the
// arguments do not set it.
struct ArgumentCase {
  std::vector<std::string> args;
  bool good;
  LineOptions direction0, direction1;
  std::uint64_t seed;
};

TEST(CableArguments, SetBothDirectionsOrEachAndRefuseBadValues) {
  // A single value goes to both directions; a pair such as 9600,115200 gives direction 0 the first
  // and direction 1 the second. Latency is given in milliseconds and kept in microseconds, so 2.5
  // becomes 2500.
  const ArgumentCase cases[] = {
      {{"--rate", "115200"}, true, {115200, 0, 0, 0, {}}, {115200, 0, 0, 0, {}}, 1},
      {{"--rate", "9600,115200", "--latency", "2.5"},
       true,
       {9600, 2500, 0, 0, {}},
       {115200, 2500, 0, 0, {}},
       1},
      {{"--drop", "1e-4", "--flip", "0,0.001", "--seed", "99"},
       true,
       {0, 0, 1e-4, 0, {}},
       {0, 0, 1e-4, 0.001, {}},
       99},
      {{"--drop", "1.5"}, false, {}, {}, 1},
      {{"--flip", "-0.1"}, false, {}, {}, 1},
      {{"--rate", "fast"}, false, {}, {}, 1},
      {{"--seed", "-3"}, false, {}, {}, 1},
      {{"--latency"}, false, {}, {}, 1},
  };
  for (const ArgumentCase& c : cases) {
    std::vector<std::string> words = c.args;
    std::vector<char*> argv;
    // The parser gets pointers into words, so words must neither grow nor go away while argv is in
    // use.
    for (auto& word : words) argv.push_back(&word[0]);
    CableOptions options;
    std::string error;
    bool good = true;
    for (int i = 0; i < static_cast<int>(argv.size()) && good; ++i) {
      // The call moves i on to the option's value, so the loop's own step lands on the next
      // option. Without that the value would be offered as an option and end the loop.
      auto result = nullmodem::takeCableArgument(static_cast<int>(argv.size()), argv.data(), &i,
                                                 &options, &error);
      good = result == nullmodem::ArgumentResult::kTaken;
    }
    const std::string name = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(good, c.good) << name << ": " << error;
    if (!c.good) {
      EXPECT_FALSE(error.empty()) << name;
      continue;
    }
    const LineOptions* expected[2] = {&c.direction0, &c.direction1};
    for (int d = 0; d < 2; ++d) {
      EXPECT_EQ(options.direction[d].bitsPerSecond, expected[d]->bitsPerSecond) << name;
      EXPECT_EQ(options.direction[d].latencyMicroseconds, expected[d]->latencyMicroseconds) << name;
      EXPECT_DOUBLE_EQ(options.direction[d].dropProbability, expected[d]->dropProbability) << name;
      EXPECT_DOUBLE_EQ(options.direction[d].flipProbability, expected[d]->flipProbability) << name;
    }
    EXPECT_EQ(options.seed, c.seed) << name;
  }
}

// --byte picks one byte by position or by the n-th of a value, to lose or replace; each
// adds a rule to its direction.
TEST(CableArguments, ByteRulesByPositionOrValue) {
  // The text is direction, byte and action. A plain number is a decimal position; with # it is a
  // hex value and which of its occurrences, both counted from 1. The action is drop or the hex
  // byte to put there, so 0:43#1:47 turns the first 0x43 of direction 0 into 0x47.
  struct Case {
    const char* text;
    bool good;
    int direction;
    nullmodem::ByteRule rule;
  } cases[] = {
      {"1:06#5:drop", true, 1, {0, 0x06, 5, -1}},
      {"0:43#1:47", true, 0, {0, 0x43, 1, 0x47}},
      {"0:1030:drop", true, 0, {1030, -1, 1, -1}},
      {"2:5:drop", false, 0, {}},
      {"0:0:drop", false, 0, {}},
      {"0:100#1:drop", false, 0, {}},
      {"0:5:lose", false, 0, {}},
      {"0:5", false, 0, {}},
      {"0:06#0:drop", false, 0, {}},
  };
  for (const Case& c : cases) {
    int direction = -1;
    nullmodem::ByteRule rule;
    EXPECT_EQ(nullmodem::parseByteRule(c.text, &direction, &rule), c.good) << c.text;
    if (!c.good) continue;
    EXPECT_EQ(direction, c.direction) << c.text;
    EXPECT_EQ(rule.position, c.rule.position) << c.text;
    EXPECT_EQ(rule.value, c.rule.value) << c.text;
    EXPECT_EQ(rule.occurrence, c.rule.occurrence) << c.text;
    EXPECT_EQ(rule.replacement, c.rule.replacement) << c.text;
  }
  std::string words[] = {"--byte", "1:06#5:drop", "--byte", "1:15#1:06"};
  char* argv[] = {&words[0][0], &words[1][0], &words[2][0], &words[3][0]};
  CableOptions options;
  std::string error;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(nullmodem::takeCableArgument(4, argv, &i, &options, &error),
              nullmodem::ArgumentResult::kTaken)
        << error;
  }
  // Both rules name direction 1, so a repeated --byte has to add to the list and not replace it.
  EXPECT_EQ(options.direction[1].rules.size(), 2u);
  EXPECT_TRUE(options.direction[0].rules.empty());
}

TEST(CableArguments, OtherOptionsAreLeftToTheProgram) {
  std::string word = "--size";
  char* argv[] = {&word[0]};
  int index = 0;
  CableOptions options;
  std::string error;
  EXPECT_EQ(nullmodem::takeCableArgument(1, argv, &index, &options, &error),
            nullmodem::ArgumentResult::kNotMine);
  // The index has to stay put, so that the program can read the same option itself.
  EXPECT_EQ(index, 0);
}

TEST(NullModemProgram, PrintsBothDevicesCarriesWithFaultsAndStopsWhenInputCloses) {
  testsupport::TempDir dir("cable");
  int toProgram[2], fromProgram[2];
  // O_CLOEXEC keeps the program from inheriting our end of its input pipe. If it held the write
  // end itself, closing ours would never bring end of file and the program would not stop.
  ASSERT_EQ(::pipe2(toProgram, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(fromProgram, O_CLOEXEC), 0);
  nullmodem::ChildOptions options;
  options.argv = {NULLMODEM_PATH, "--drop", "0,1", "--seed", "5"};
  options.stdinFd = toProgram[0];
  options.stdoutFd = fromProgram[1];
  options.logPath = dir.file("nullmodem.log");
  nullmodem::ChildProcess program;
  std::string error;
  ASSERT_TRUE(program.start(options, &error)) << error;
  ::close(toProgram[0]);
  ::close(fromProgram[1]);
  std::FILE* out = ::fdopen(fromProgram[0], "r");
  char paths[2][128] = {};
  ASSERT_TRUE(std::fgets(paths[0], sizeof paths[0], out) &&
              std::fgets(paths[1], sizeof paths[1], out));
  int ends[2];
  for (int end = 0; end < 2; ++end) {
    paths[end][std::strcspn(paths[end], "\n")] = '\0';
    ends[end] = testsupport::openDevice(paths[end]);
    ASSERT_GE(ends[end], 0) << paths[end];
  }
  const Bytes data = testsupport::randomBytes(1000, 6);
  ASSERT_TRUE(testsupport::writeAll(ends[0], data));
  EXPECT_TRUE(testsupport::readUpTo(ends[1], data.size()) == data) << "direction 0 is clean";
  ASSERT_TRUE(testsupport::writeAll(ends[1], data));
  EXPECT_TRUE(testsupport::readUpTo(ends[0], 1, 300).empty()) << "direction 1 drops all";
  ::close(toProgram[1]);  // the caller is done
  // Closing the write end gave the program end of file on its input, which has to end it with exit
  // code 0.
  EXPECT_EQ(program.wait(10000), 0);
  const std::string log = testsupport::readText(dir.file("nullmodem.log"));
  EXPECT_NE(log.find("direction 1 carried 1000 bytes, dropped 1000"), std::string::npos) << log;
  for (int fd : ends) ::close(fd);
  // Also closes fromProgram[0], which the stream took over in fdopen.
  std::fclose(out);
}

}  // namespace
