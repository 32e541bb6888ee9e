/*
 * Checks a text file handle against real files: which bytes it reads and writes, and which failure
 * code each operation leaves behind. The handle is bound to a system name while the fixture works
 * on the same file through its host path, so bytes go in one way and are checked the other.
 * Failures do not come back as return values; they land in one pending code shared by the whole
 * process, which stays until it is cleared or checked, so tests read and clear it between steps.
 * Besides tables of small cases, long pseudo-random files compare the quick ways of reading with
 * the general one.
 */
#include "textio/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

#include "platform/failure.h"
#include "testsupport/scratch_folder.h"
#include "textio/number_text.h"

namespace kora::textio {
namespace {

namespace fs = std::filesystem;

// The system name of the file that put() and contents() reach as "F.txt"; both must lead to the
// same file on the host.
constexpr char kSpectrum[] = "C:\\KORA\\F.txt";

// A fresh fixed folder (KORA_DIR) for every test, and no pending code.
class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.makeFixedFolder();
    // The pending code is a global, so one left by an earlier test in this process would make the
    // first check here fail.
    clearIoResult();
  }
  void TearDown() override { clearIoResult(); }

  std::string hostPath(const char* name) const { return (dir_ / name).string(); }
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the handle opens it. Binary mode keeps CR, LF and Ctrl-Z as given.
  void put(const std::string& bytes, const char* name = "F.txt") const {
    std::ofstream(hostPath(name), std::ios::binary) << bytes;
  }
  std::string contents(const char* name = "F.txt") const {
    std::ifstream in(hostPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A second open file description holding the file exclusively, as another
  // program writing it would.
  int holdForWriting(const char* name = "F.txt") const {
    // The lock belongs to this open file description, so it conflicts with the handle's own open
    // even within one process. The caller must close the descriptor, which releases the lock.
    const int fd = ::open(hostPath(name).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  }
  // Rewrites F.txt and opens it from the first byte. A handle still open is closed by bind. The
  // ASSERT leaves only this helper, not the test that called it.
  void openForReading(const std::string& bytes) {
    put(bytes);
    file_.bind(kSpectrum);
    file_.openRead();
    ASSERT_EQ(ioResult(), 0);
  }
  // The message of the I/O failure that the check raises, "" when none.
  static std::string checkMessage() {
    // ioCheck clears the code before it raises, so a second call right after a failure gives "".
    try {
      ioCheck();
    } catch (const platform::Failure& failure) {
      return failure.what();
    }
    return "";
  }

  // Runs one letter an operation on the handle: E end-of-file test, R read a
  // real, L read line text (80), S skip to next line. Each gives one word
  // ("eof"/"more", the real, "[text]", "-"), followed by "!code" when it left
  // a code pending (which is then cleared).
  std::string run(std::string_view operations) {
    // A letter other than E, R or L is taken as S. For example "RRSE" on "1 2\r\n" gives "1 2 -
    // eof".
    std::string out;
    for (char op : operations) {
      if (!out.empty())
        out += ' ';
      if (op == 'E') {
        out += file_.eof() ? "eof" : "more";
      } else if (op == 'R') {
        char text[32];
        // to_chars without a format writes the shortest text that reads back as the same double,
        // so 0.87 shows as "0.87"; 32 bytes are enough for any double.
        out.append(text, std::to_chars(text, text + sizeof text, file_.readReal()).ptr);
      } else if (op == 'L') {
        out += '[';
        out += file_.readLine(80);
        out += ']';
      } else {
        file_.skipLine();
        out += "-";
      }
      // A successful operation leaves an older code standing, so the code is cleared after each
      // letter; otherwise "1,5 2" would show "0!106 2!106" instead of "0!106 2".
      if (ioResult() != 0) {
        out += '!';
        out += std::to_string(ioResult());
      }
      clearIoResult();
    }
    return out;
  }

  // The order of these members matters: dir_ is initialised from scratch_, and file_, declared
  // last, is destroyed first, so its buffered bytes are passed on before the folder object goes.
  kora::testing::ScratchFolder scratch_{"kora-textio"};
  fs::path dir_ = scratch_.root();
  TextFile file_;
};

// A token holds at most 64 bytes: 63 zeros and "15" read as 1 and then 5, and 70 letters x as two
// bad tokens of 64 and 6. A Ctrl-Z ends the file and is not consumed, so every later read stops
// there again. Strings are split after a hex escape that a following digit or letter would
// otherwise extend, and those holding a zero byte give their length.
TEST_F(TextFileTest, ReadsNumbersLinesAndTheEndOfTheFile) {
  struct Case {
    const char* rule;
    std::string bytes;
    const char* operations;
    const char* results;
  } cases[] = {
      {"spectrumLineThenTheNext", "5000.5 0.87\r\n6000 1\r\n", "RRSRRSE",
       "5000.5 0.87 - 6000 1 - eof"},
      {"tabsSeparate", "\t5000.5\t0.87\r\n", "RRSE", "5000.5 0.87 - eof"},
      {"severalAndLeadingBlanksSeparate", "   5000.5     0.87\r\n", "RRSE", "5000.5 0.87 - eof"},
      {"lineFeedIsABlankToANumber", "1\n2\n", "RRER", "1 2 more 0"},
      {"controlBytesAreBlanks",
       std::string("\0\x01"
                   "1\x1f 2",
                   6),
       "RR", "1 2"},
      {"readingPastTheEndGivesZero", "7", "RRR", "7 0 0"},
      {"onlyBlanksAndLineEndsLeftGiveZero", "7\r\n \t\r\n\r\n", "RSERE", "7 - more 0 eof"},
      {"emptyLineAfterTheLastIsNoEnd", "1 2\r\n\r\n", "RRSE", "1 2 - more"},
      {"blanksAfterTheLastAreNoEnd", "1 2\r\n  ", "RRSE", "1 2 - more"},
      {"endRightAfterTheLastLineEnd", "1 2\r\n", "RRSE", "1 2 - eof"},
      {"lastLineWithoutLineEnd", "1 2", "RRSE", "1 2 - eof"},
      {"emptyFile", "", "ERLSE", "eof 0 [] - eof"},
      {"ctrlZEndsTheFileAndStays", "1 2\r\n3\x1a 4\r\n5", "RRSERERELSE",
       "1 2 - more 3 eof 0 eof [] - eof"},
      {"ctrlZEndsLineText",
       "ab\x1a"
       "cd\r\n",
       "LSE", "[ab] - eof"},
      {"malformedRecordsAndReadingGoesOn", "1,5 2\r\n3", "RRSR", "0!106 2 - 3"},
      {"plusAloneIsMalformed", "+ 1", "RR", "0!106 1"},
      {"highBytesAreTokenBytes", "\xe9t\xe9 1", "RR", "0!106 1"},
      {"tokenCutAfter64Bytes", std::string(63, '0') + "15 ", "RRE", "1 5 more"},
      {"longJunkIsTwoTokens", std::string(70, 'x'), "RRE", "0!106 0!106 eof"},
      {"onlyCarriageReturnEndsLineText", "ab\ncd\r\nef", "LSLE", "[ab\ncd] - [ef] eof"},
      {"lineFeedsOnlyFileIsOneLine", "ab\ncd\nef\n", "LSE", "[ab\ncd\nef\n] - eof"},
      {"carriageReturnAloneEndsALine", "a\rb\r\r\nc", "LSLSLSL", "[a] - [b] - [] - [c]"},
      {"lineTextKeepsBlanksAndComments", " 4000 1.0 first\r\n", "L", "[ 4000 1.0 first]"},
  };
  for (const auto& c : cases) {
    openForReading(c.bytes);
    EXPECT_EQ(run(c.operations), c.results) << c.rule;
    file_.close();
  }
}

TEST_F(TextFileTest, LineTextIsCutAfterTheMaximumAndTheSkipTakesTheRest) {
  // Lengths just below, at and above the maximum of 80, and one longer than the 65536-byte read
  // block, so that the skip must fetch a further block to find the line end.
  for (std::size_t length : {79, 80, 81, 100, 70000}) {
    openForReading(std::string(length, 'a') + "\r\nnext");
    EXPECT_EQ(file_.readLine(80), std::string(std::min<std::size_t>(length, 80), 'a')) << length;
    file_.skipLine();
    EXPECT_EQ(file_.readLine(80), "next") << length;
    EXPECT_EQ(ioResult(), 0);
    file_.close();
  }
}

TEST_F(TextFileTest, ReadsAFileOfManyBlocksInTwoPasses) {
  std::string bytes;
  // Lines of 23 to 28 bytes make over 500,000 bytes, more than eight read blocks, so numbers and
  // line ends fall at varying places around the block edges.
  for (int i = 1; i <= 20000; ++i)
    bytes += std::to_string(4000 + i) + ".25\t-" + std::to_string(i) + "e-3 comment\r\n";
  put(bytes);
  file_.bind(kSpectrum);
  file_.openRead();
  int count = 0;
  while (!file_.eof()) {
    ++count;
    // Exact comparison holds because .25 has an exact binary form.
    ASSERT_EQ(file_.readReal(), 4000 + count + 0.25) << count;
    // Dividing a whole number by 1000 rounds once to the nearest double, the same one a correctly
    // rounded reading of "-7e-3" gives.
    ASSERT_EQ(file_.readReal(), -count / 1000.0) << count;
    file_.skipLine();
  }
  // The loop ends whenever eof says so; only the count shows that no line was lost at the end.
  EXPECT_EQ(count, 20000);
  file_.close();
  file_.openRead();
  for (int i = 1; i <= 20000; ++i) {
    ASSERT_EQ(file_.readLine(80),
              std::to_string(4000 + i) + ".25\t-" + std::to_string(i) + "e-3 comment")
        << i;
    file_.skipLine();
  }
  EXPECT_TRUE(file_.eof());
  file_.close();
  EXPECT_EQ(ioResult(), 0);
}

// Reading a real takes a quicker way for numbers that lie whole in the read
// block in their short form: every token, of any form, crossing blocks or
// not, after any run of blanks, reads as the token parser reads it alone.
TEST_F(TextFileTest, EveryTokenReadsAsTheParserReadsItAlone) {
  // A fixed seed, so a failure comes back in the next run.
  std::mt19937 random(15);
  const std::string pieces[] = {
      "0",      "7", "4861", "3274", "0000", "99999999", ".", "-",
      "+",      "E", "e",    "E-",   "e+",   "1,5",      "x", "12345678901234567890",
      "1234567"};
  // Every kind of blank but no Ctrl-Z, which would end the file early.
  const char blanks[] = {' ', '\t', '\r', '\n', '\0', '\x1f'};
  std::vector<std::string> tokens;
  std::string bytes;
  while (bytes.size() < 3 * 65536) {
    std::string token;
    const int count = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i)
      token += pieces[random() % std::size(pieces)];
    // Five pieces can make up to 100 bytes, but the reader ends a token after 64. A longer one
    // would be read as two and put all later tokens out of step with the list.
    token = token.substr(0, 64);
    tokens.push_back(token);
    bytes += token;
    // At least one blank, or two tokens would run together.
    for (int i = 1 + static_cast<int>(random() % 3); i > 0; --i)
      bytes += blanks[random() % std::size(blanks)];
  }
  openForReading(bytes);
  for (const std::string& token : tokens) {
    const double read = file_.readReal();
    const std::optional<double> parsed = parseRealToken(token);
    ASSERT_EQ(ioResult(), parsed ? 0 : kInvalidNumericInput) << token;
    clearIoResult();
    // Comparing bits tells -0 from 0, which == does not. A token the parser refuses must read as
    // plain 0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(parsed.value_or(0)))
        << token;
  }
  // Only blanks are left.
  EXPECT_EQ(file_.readReal(), 0);
  EXPECT_EQ(ioResult(), 0);
  // True because the read before it consumed the trailing blanks; eof itself does not skip blanks.
  EXPECT_TRUE(file_.eof());
}

// The run readers stop where a reader going line by line with a check after
// each line would stop, and say how many lines they took.
TEST_F(TextFileTest, RunsOfLinesStopAtTheEndTheLimitAFailureOrACutLine) {
  struct PairCase {
    const char* rule;
    std::string bytes;
    // The room offered to the call; the run must not go beyond it even when more lines follow.
    std::size_t most;
    std::size_t count;
    int code;
    std::vector<double> first;  // what the entries hold, the failing line's too
  } pairCases[] = {
      {"endOfTheFile", "1 2\r\n3.5 -4\r\n", 10, 2, 0, {1, 3.5}},
      {"ctrlZEnds",
       "1 2\r\n\x1a"
       "3 4\r\n",
       10,
       1,
       0,
       {1}},
      {"theLimit", "1 2\r\n3 4\r\n5 6\r\n", 2, 2, 0, {1, 3}},
      {"malformedLineIsStoredNotCounted", "1 2\r\n3,5 4\r\n5 6\r\n", 10, 1, 106, {1, 0}},
      {"otherFormsInTheRun", "1e3 2\r\n12345678.5 -0.000000001\r\n", 10, 2, 0, {1000, 12345678.5}},
  };
  for (const auto& c : pairCases) {
    openForReading(c.bytes);
    // Filled with -1, so an entry the call did not store cannot pass for a number read.
    std::vector<double> first(10, -1), second(10, -1);
    EXPECT_EQ(file_.readRealPairLines(first.data(), second.data(), c.most), c.count) << c.rule;
    EXPECT_EQ(ioResult(), c.code) << c.rule;
    clearIoResult();
    // Keeps the entries the case lists. For "3,5 4" that includes the failing line: its 0 is
    // stored at index 1 although the count returned is 1.
    first.resize(c.first.size());
    EXPECT_EQ(first, c.first) << c.rule;
    file_.close();
  }

  // Short strings three bytes apart: a length byte and two bytes of text.
  struct LineCase {
    const char* rule;
    std::string bytes;
    // The strings asked for, against the lines taken in the next field, which is smaller when a
    // cut line stops the run.
    std::size_t count;
    std::size_t lines;
    bool cut;
    std::string strings;
  } lineCases[] = {
      {"allLines", "ab\r\nc\r\n", 2, 2, false,
       std::string("\x02"
                   "ab\x01"
                   "c?",
                   6)},
      {"stopsAfterACutLine", "ab\r\nxyz\r\nc\r\n", 3, 2, true,
       std::string("\x02"
                   "ab\x02"
                   "xy???",
                   9)},
      {"exactlyTheRoomIsNotCut", "ab\r\nxy", 2, 2, false,
       std::string("\x02"
                   "ab\x02"
                   "xy",
                   6)},
      {"pastTheEndEmpty", "ab", 2, 2, false,
       std::string("\x02"
                   "ab\x00"
                   "??",
                   6)},
  };
  for (const auto& c : lineCases) {
    openForReading(c.bytes);
    std::string strings(3 * c.count, '?');
    // Starts as the opposite of what is expected, so the call has to set it.
    bool cut = !c.cut;
    EXPECT_EQ(file_.readShortStringLines(reinterpret_cast<std::uint8_t*>(strings.data()), 3, 2,
                                         c.count, cut),
              c.lines)
        << c.rule;
    EXPECT_EQ(cut, c.cut) << c.rule;
    EXPECT_EQ(strings, c.strings) << c.rule;
    EXPECT_EQ(ioResult(), 0) << c.rule;
    file_.close();
  }
}

// The run readers take plain lines a quicker way: over a file of several
// blocks with every kind of line, they read what the line-by-line way reads
// (eof, two reals and the skip; line text and the skip), bit for bit.
TEST_F(TextFileTest, RunsReadWhatTheLineByLineWayReads) {
  std::mt19937 random(16);
  const std::string tokens[] = {"4861.3274",  "-0.25", "7", ".5", "12.",        "1234567.1234567",
                                "12345678.5", "1e3",   "-", "x",  "0.000000001"};
  const std::string separators[] = {" ", "  ", "\t", " \t "};
  // CR LF is listed three times so that plain lines come in runs. A lone LF ends no line: the text
  // after it belongs to the same line, and the skip passes over it too.
  const std::string ends[] = {"\r\n", "\r\n", "\r\n", "\r", "\n", " \r\n", " note\r\n", "\r\n\r\n"};
  std::string bytes;
  while (bytes.size() < 3 * 65536) {
    // About one line in forty gets up to 119 letters in front, enough to pass both the 64-byte
    // token limit and the 80-byte text limit.
    if (random() % 40 == 0)
      bytes += std::string(random() % 120, 'a');
    bytes += tokens[random() % std::size(tokens)] + separators[random() % std::size(separators)] +
             tokens[random() % std::size(tokens)] + ends[random() % std::size(ends)];
  }
  openForReading(bytes);
  std::vector<double> first, second;
  std::vector<int> codes;
  std::vector<std::string> texts;
  // The reference pass, one operation at a time. The code is taken once a line, after both reals
  // and the skip, as the run reader reports it.
  while (!file_.eof()) {
    first.push_back(file_.readReal());
    second.push_back(file_.readReal());
    file_.skipLine();
    codes.push_back(ioResult());
    clearIoResult();
  }
  file_.rewind();
  // One text for each pair read. Empty lines count as texts here, while reading a real skips them
  // as blanks, so this pass does not run past the end of the file.
  for (std::size_t i = 0; i < first.size(); ++i) {
    texts.push_back(file_.readLine(80));
    file_.skipLine();
  }
  // Guards against a comparison that passes because hardly anything was read.
  ASSERT_GT(first.size(), 5000u);

  // The choice of scan is global to the process, and a failing ASSERT returns from the middle of
  // the loop, so a destructor puts it back.
  struct VectorScansBack {
    ~VectorScansBack() { allowVectorScans(true); }
  } back;
  // On a processor without SSSE3 both rounds use the portable scan, as allowing vector scans turns
  // them on only where they are supported.
  for (const bool vector : {true, false}) {
    SCOPED_TRACE(vector ? "vector scans" : "portable scans");
    allowVectorScans(vector);
    file_.rewind();
    std::vector<double> runFirst(first.size()), runSecond(first.size());
    // No step in the loop header: each call moves on by the lines it counted, plus one for a
    // failing line.
    for (std::size_t line = 0; line < first.size();) {
      const std::size_t count =
          file_.readRealPairLines(&runFirst[line], &runSecond[line], first.size() - line);
      const int code = ioResult();
      // Must be cleared before the next call, because the run reader stops as soon as it sees a
      // pending code.
      clearIoResult();
      for (std::size_t i = line; i < line + count; ++i)
        ASSERT_EQ(codes[i], 0) << i;
      line += count;
      // The failing line's values are stored and the file is already past it, so stepping over it
      // keeps the index in line with the file, and its values are compared below as well.
      if (line < first.size()) {  // stopped after a failing line, not counted
        ASSERT_EQ(code, codes[line]) << line;
        ++line;
      }
    }
    for (std::size_t i = 0; i < first.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(runFirst[i]), std::bit_cast<std::uint64_t>(first[i]))
          << i;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(runSecond[i]), std::bit_cast<std::uint64_t>(second[i]))
          << i;
    }
  }

  file_.rewind();
  // 81 bytes for each string: the length byte and up to 80 bytes of text.
  std::vector<std::uint8_t> strings(81 * texts.size());
  for (std::size_t line = 0; line < texts.size();) {
    bool cut;
    // A call returns early after a cut line, which it has counted, so the loop goes on with the
    // line after it.
    line += file_.readShortStringLines(&strings[81 * line], 81, 80, texts.size() - line, cut);
    ASSERT_EQ(ioResult(), 0);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto* string = &strings[81 * i];
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(string + 1), string[0]), texts[i]) << i;
  }
}

TEST_F(TextFileTest, WritesEveryFormByteForByte) {
  file_.bind("C:\\KORA\\CZ.txt");
  file_.openWrite();
  file_.writeReal(1.5);
  file_.writeLineEnd();
  // The lowest 32-bit value, written as a difference because 2147483648 does not fit an int.
  file_.writeInteger(-2147483647 - 1);
  file_.writeChar(' ');
  file_.writeText("A=\x01\xff");
  file_.writeLineEnd();
  file_.writeText("no line end");
  // The bytes wait in the buffer until the close, so the contents can be compared only after it.
  file_.close();
  EXPECT_EQ(ioResult(), 0);
  EXPECT_EQ(contents("CZ.txt"), " 1.50000000000000E+0000\r\n-2147483648 A=\x01\xff\r\nno line end");
}

TEST_F(TextFileTest, WritingEmptiesTheFileAndCloseKeepsTheName) {
  put("an older and longer content");
  std::string line(79, 'w');
  file_.bind(kSpectrum);
  file_.openWrite();
  // 5000 lines of 81 bytes are 405,000 bytes, over six full buffers. As 65536 is not a multiple of
  // 81, the buffer fills up in the middle of lines.
  for (int i = 0; i < 5000; ++i) {
    file_.writeText(line);
    file_.writeLineEnd();
  }
  file_.close();
  EXPECT_EQ(file_.name(), kSpectrum);
  std::string expected;
  for (int i = 0; i < 5000; ++i)
    expected += line + "\r\n";
  EXPECT_EQ(contents(), expected);
  file_.openRead();
  EXPECT_EQ(file_.readLine(80), line) << "reopened without binding again";
  EXPECT_EQ(ioResult(), 0);
}

TEST_F(TextFileTest, AHandleLeftOpenKeepsWhatWasWrittenAndRecordsNothing) {
  {
    // "abc" is far too short to fill the buffer, so it reaches the file only through the
    // destructor at the end of this block.
    TextFile local;
    local.bind("C:\\KORA\\CZ.txt");
    local.openWrite();
    local.writeText("abc");
  }
  EXPECT_EQ(contents("CZ.txt"), "abc");
  EXPECT_EQ(ioResult(), 0);
}

TEST_F(TextFileTest, OpeningAnOpenHandleClosesItFirst) {
  openForReading("1 2\r\n");
  EXPECT_EQ(file_.readReal(), 1);
  file_.openRead();
  EXPECT_EQ(file_.readReal(), 1) << "starts again at the first byte";
  // The crop: a handle a failed load left open for reading is opened for writing.
  file_.openWrite();
  EXPECT_TRUE(file_.isOpenForWriting());
  file_.writeText("3 4");
  file_.close();
  EXPECT_EQ(contents(), "3 4");
  EXPECT_EQ(ioResult(), 0);
}

TEST_F(TextFileTest, BindingAnOpenHandleClosesItAndCutsLongNames) {
  openForReading("1 2\r\n");
  file_.bind(std::string(300, 'n'));
  EXPECT_FALSE(file_.isOpen());
  // The name is cut to its first 259 bytes, without recording a code.
  EXPECT_EQ(file_.name(), std::string(259, 'n'));
  file_.bind(kSpectrum);
  file_.openWrite();
  EXPECT_EQ(ioResult(), 0) << "the lock of the first open is gone";
}

TEST_F(TextFileTest, OperationsInTheWrongModeRecordTheirCodes) {
  struct Case {
    const char* rule;
    // A plain function pointer is enough, as the lambdas capture nothing; the handle comes in as
    // the argument.
    void (*operation)(TextFile&);
    int code;
  } closedCases[] = {
      {"endTestWhenClosed", [](TextFile& f) { EXPECT_TRUE(f.eof()); }, kNotOpenForInput},
      {"readRealWhenClosed", [](TextFile& f) { EXPECT_EQ(f.readReal(), 0); }, kNotOpenForInput},
      {"readLineWhenClosed", [](TextFile& f) { EXPECT_EQ(f.readLine(80), ""); }, kNotOpenForInput},
      {"skipLineWhenClosed", [](TextFile& f) { f.skipLine(); }, kNotOpenForInput},
      {"writeTextWhenClosed", [](TextFile& f) { f.writeText("x"); }, kNotOpenForOutput},
      {"writeRealWhenClosed", [](TextFile& f) { f.writeReal(1); }, kNotOpenForOutput},
      {"writeIntegerWhenClosed", [](TextFile& f) { f.writeInteger(1); }, kNotOpenForOutput},
      {"writeCharWhenClosed", [](TextFile& f) { f.writeChar('x'); }, kNotOpenForOutput},
      {"lineEndWhenClosed", [](TextFile& f) { f.writeLineEnd(); }, kNotOpenForOutput},
      {"closeWhenClosed", [](TextFile& f) { f.close(); }, kNotOpen},
  };
  // Bound but not opened: the handle stays closed for the whole table, since none of these
  // operations opens it.
  file_.bind(kSpectrum);
  for (const auto& c : closedCases) {
    c.operation(file_);
    EXPECT_EQ(ioResult(), c.code) << c.rule;
    clearIoResult();
  }

  openForReading("1 2\r\n");
  file_.writeText("x");
  EXPECT_EQ(ioResult(), kNotOpenForOutput) << "writing a handle open for reading";
  clearIoResult();
  file_.openWrite();
  // In the wrong mode the end test answers true, so a loop that reads until the end stops instead
  // of running forever.
  EXPECT_TRUE(file_.eof());
  EXPECT_EQ(ioResult(), kNotOpenForInput) << "reading a handle open for writing";
}

TEST_F(TextFileTest, FailedOpensRaiseTheSystemsMessages) {
  // A folder in the place of a file, for the last case.
  fs::create_directory(dir_ / "sub");
  struct Case {
    const char* rule;
    const char* name;
    bool forWriting;
    const char* message;
  } cases[] = {
      {"missingFile", "C:\\KORA\\absent.txt", false, "File not found"},
      {"missingFolder", "C:\\KORA\\absent\\F.txt", false, "Invalid filename"},
      {"missingFolderForWriting", "C:\\KORA\\absent\\F.txt", true, "Invalid filename"},
      {"folderWhereTheFileShouldBe", "C:\\KORA\\sub", false, "File access denied"},
  };
  for (const auto& c : cases) {
    file_.bind(c.name);
    // A missing file and a missing folder on the way to it are told apart, by codes 2 and 3 and so
    // by their messages.
    c.forWriting ? file_.openWrite() : file_.openRead();
    EXPECT_FALSE(file_.isOpen()) << c.rule;
    EXPECT_EQ(checkMessage(), c.message) << c.rule;
    EXPECT_EQ(checkMessage(), "") << c.rule << ": the check clears the code";
  }
}

TEST_F(TextFileTest, AFileHeldByAnotherProgramIsRefusedAndKept) {
  put("kept");
  const int holder = holdForWriting();
  file_.bind(kSpectrum);
  file_.openRead();
  // Code 32 has no text of its own and shows as its number.
  EXPECT_EQ(checkMessage(), "I/O error 32");
  file_.openWrite();
  EXPECT_EQ(checkMessage(), "I/O error 32");
  EXPECT_FALSE(file_.isOpen());
  // An open for writing that emptied the file before finding it held would fail here.
  EXPECT_EQ(contents(), "kept");
  ::close(holder);
}

TEST_F(TextFileTest, AReadOnlyFolderDeniesWriting) {
  // Keeps the right to enter the folder, so that what is refused is creating the file and not
  // finding the way to it.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(dir_.c_str(), W_OK) == 0)
    GTEST_SKIP() << "permissions do not stop this user (root)";
  file_.bind("C:\\KORA\\CZ.txt");
  file_.openWrite();
  EXPECT_EQ(checkMessage(), "File access denied");
}

TEST_F(TextFileTest, WritesAfterAFailedOpenRecordNotOpen) {
  file_.bind("C:\\KORA\\absent\\CZ.txt");
  // Records code 3. The two writes after it each record 105, because the handle is still closed.
  file_.openWrite();
  file_.writeReal(1);
  file_.writeLineEnd();
  EXPECT_EQ(checkMessage(), "I/O error 105") << "the last code recorded replaces the open's";
  // The failed open left nothing to close, so this records 103.
  file_.close();
  EXPECT_EQ(checkMessage(), "I/O error 103");
}

TEST_F(TextFileTest, AFailedWriteLeavesTheHandleOpenForWriting) {
  // A Linux device on which opening works and every write fails for lack of space.
  file_.bind("/dev/full");
  file_.openWrite();
  ASSERT_EQ(ioResult(), 0);
  // One block fits the 65536-byte buffer. The second fills it after 15536 bytes, which forces the
  // failing write; those bytes are dropped and the other 34464 wait in the buffer.
  const std::string block(50000, 'x');
  file_.writeText(block);
  EXPECT_EQ(ioResult(), 0) << "still in the buffer";
  file_.writeText(block);
  EXPECT_EQ(checkMessage(), "Disk full");
  EXPECT_TRUE(file_.isOpenForWriting());
  file_.writeText("more");
  file_.close();
  EXPECT_EQ(checkMessage(), "Disk full") << "the rest fails at the close";
  EXPECT_FALSE(file_.isOpen());
}

TEST_F(TextFileTest, ALaterFailureReplacesThePendingCode) {
  openForReading("1,5\r\n");
  // Its code 106 is left pending on purpose, so that the write on a handle open for reading has
  // something to replace with 105.
  file_.readReal();
  EXPECT_EQ(ioResult(), kInvalidNumericInput);
  file_.writeChar('x');
  EXPECT_EQ(checkMessage(), "I/O error 105");
}

// Codes without a text of their own, such as 32 or 1005, come out as their number. ioMessage uses
// neither a file nor the pending code, so no fixture is needed.
TEST(IoMessageTest, NamesTheKnownCodesAndNumbersTheRest) {
  struct Case {
    int code;
    const char* message;
  } cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {32, "I/O error 32"},
      {103, "I/O error 103"},
      {104, "I/O error 104"},
      {105, "I/O error 105"},
      {1005, "I/O error 1005"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ioMessage(c.code), c.message) << c.code;
}

}  // namespace
}  // namespace kora::textio
