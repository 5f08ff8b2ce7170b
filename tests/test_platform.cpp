// The platform layer: system files by narrow and UTF-16 name, UTF-16 <-> UTF-8,
// whole-file and line reading; and source name classification.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/name_class.h"
#include "platform/platform_file.h"
#include "platform/text_file.h"
#include "platform/utf.h"
#include "support/hang_guard.h"
#include "support/input_rig.h"

namespace {

// The result points into the string's own buffer, terminator included, so it lasts only as long as
// the string. A temporary passed directly in a call lives until that call's full expression ends;
// storing the pointer past that would leave it dangling.
const uint16_t* w(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }

// Every name goes through both the narrow and the wide classifier against the same expected row,
// so the two cannot drift apart.
TEST(NameClass, Table) {
    // Only the last extension counts, and it must be all upper or all lower case: "a.mpg.IFO" is
    // an IFO, while "a.ifo.mpg" and "a.Ifo" are single files. A dot in a directory name does not
    // count, as "dir.ifo/file" shows. The vob flag is separate from the kind: a VOB is still
    // NAME_SINGLE_FILE.
    const struct {
        const char* name;
        name_class kind;
        int32_t vob;
    } cases[] = {
        {"VTS_01_0.IFO", NAME_IFO, 0},     {"video_ts.ifo", NAME_IFO, 0},  {"list.mzl", NAME_MZL, 0},
        {"LIST.MZL", NAME_MZL, 0},         {"VTS_01_1.VOB", NAME_SINGLE_FILE, 1},
        {"vts_01_1.vob", NAME_SINGLE_FILE, 1},
        {"a.Vob", NAME_SINGLE_FILE, 0},    {"a.Ifo", NAME_SINGLE_FILE, 0},  {"a.ifo2", NAME_SINGLE_FILE, 0},
        {"a.ifo.mpg", NAME_SINGLE_FILE, 0}, {"a.mpg.IFO", NAME_IFO, 0},    {"noext", NAME_SINGLE_FILE, 0},
        {"", NAME_SINGLE_FILE, 0},         {"dir.ifo/file", NAME_SINGLE_FILE, 0},
        {".mzl", NAME_MZL, 0},             {"x.", NAME_SINGLE_FILE, 0},    {"x.vo", NAME_SINGLE_FILE, 0},
    };
    for (const auto& c : cases) {
        name_classification n = classify_name(c.name);
        EXPECT_EQ(n.kind, c.kind) << c.name;
        EXPECT_EQ(n.vob, c.vob) << c.name;
        std::u16string wide;
        // The table holds only ASCII, so widening each char to one unit gives valid UTF-16.
        for (const char* p = c.name; *p; ++p) wide.push_back(char16_t(*p));
        name_classification nw = classify_name_w(w(wide));
        EXPECT_EQ(nw.kind, c.kind) << c.name;
        EXPECT_EQ(nw.vob, c.vob) << c.name;
    }
    // A wide character whose low byte is '.' or 'o' is not one of them.
    EXPECT_EQ(classify_name_w(w(u"a\u012eifo")).kind, NAME_SINGLE_FILE);
    // U+012E ends in the byte 0x2E and U+016F in 0x6F, so code that narrowed units to bytes before
    // comparing would see "a.ifo" in both names.
    EXPECT_EQ(classify_name_w(w(u"a.if\u016f")).kind, NAME_SINGLE_FILE);
}

// The result is the number of UTF-8 bytes without the terminator, or -1 when the input is
// malformed or does not fit.
TEST(Utf, Utf16ToUtf8) {
    char out[64];
    // The byte counts follow the code point: "caf" plus a two-byte accent gives 5, and a surrogate
    // pair becomes four bytes, which with ".ts" gives 7.
    const struct {
        std::u16string in;
        int32_t result;
        std::string text;
    } cases[] = {
        {u"plain.mpg", 9, "plain.mpg"},
        {u"caf\u00e9", 5, "caf\xc3\xa9"},
        {u"\u20ac", 3, "\xe2\x82\xac"},
        {u"\U0001F3AC.ts", 7, "\xf0\x9f\x8e\xac.ts"},   // a surrogate pair
        {u"", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_to_utf8(w(c.in), out, sizeof out), c.result);
        EXPECT_EQ(std::string(out), c.text);
    }
    // The three ways a surrogate can lack its partner: a high one followed by an ordinary unit, a
    // low one with no high before it, and a high one right before the terminator, where the
    // converter must not read on.
    const std::u16string lone_high = {u'a', char16_t(0xD83C), u'b'};
    const std::u16string lone_low = {u'a', char16_t(0xDF00)};
    const std::u16string high_at_end = {u'a', char16_t(0xD83C)};
    for (const auto& bad : {lone_high, lone_low, high_at_end}) EXPECT_EQ(utf16_to_utf8(w(bad), out, sizeof out), -1);
    EXPECT_EQ(utf16_to_utf8(w(u"abcd"), out, 4), -1);  // no room for the terminator
    // Three bytes and the terminator fill the four-byte buffer exactly, so this is the longest
    // text that fits.
    EXPECT_EQ(utf16_to_utf8(w(u"abc"), out, 4), 3);
}

// Here both the result and the capacity count 16-bit units, not characters or bytes: the four-byte
// sequence in the last row yields 2.
TEST(Utf, Utf8ToUtf16) {
    uint16_t out[32];
    const struct {
        const char* in;
        int32_t result;
        std::u16string text;
    } cases[] = {
        {"abc", 3, u"abc"},
        {"caf\xc3\xa9", 4, u"caf\u00e9"},
        {"\xf0\x9f\x8e\xac", 2, u"\U0001F3AC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_utf16(c.in, out, 32), c.result) << c.in;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), c.text);
    }
    // In order: overlong two-byte and three-byte forms, an encoded surrogate, a value above
    // U+10FFFF, a lead byte cut off by the terminator, a continuation byte with no lead, and a
    // byte that UTF-8 never uses.
    for (const char* bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\x80", "\xff"})
        EXPECT_EQ(utf8_to_utf16(bad, out, 32), -1) << bad;
    // Three units need a fourth for the terminator, so a capacity of 3 fails.
    EXPECT_EQ(utf8_to_utf16("abc", out, 3), -1);
    // The length is in units, so the pair counts as 2 and the exclamation mark makes 3.
    EXPECT_EQ(utf16_length(w(u"\U0001F3AC!")), 3);
}

TEST(PlatformFile, HandlesAreNeverZeroAndOffsetsAre64Bit) {
    temp_dir dir;
    std::string name = dir.write("f.bin", source_bytes(0, 100));
    int32_t h = platform_open_read(name.c_str());
    ASSERT_GT(h, 0);
    EXPECT_EQ(platform_tell(h), 0);
    EXPECT_EQ(platform_seek(h, 90), 0);
    uint8_t buf[20];
    EXPECT_EQ(platform_read(h, buf, 20), 10);  // the rest of the file
    EXPECT_EQ(bytes(buf, buf + 10), source_bytes(90, 10));
    EXPECT_EQ(platform_read(h, buf, 20), 0);
    EXPECT_EQ(platform_tell(h), 100);
    EXPECT_EQ(platform_seek(h, int64_t(5) << 32), 0);  // beyond 4 GiB: positions are 64-bit
    // The low 32 bits of this offset are zero, so a position cut to 32 bits would come back as 0.
    // Seeking past the end does not grow the file, which is why the end is still 100 below.
    EXPECT_EQ(platform_tell(h), int64_t(5) << 32);
    EXPECT_NE(platform_seek(h, -1), 0);
    int64_t end = 0;
    EXPECT_EQ(platform_seek_end(h, &end), 0);
    EXPECT_EQ(end, 100);
    platform_close(h);
    EXPECT_EQ(platform_open_read((dir.path / "missing").c_str()), -1);
    // Handle 0 stands for no file: a read delivers nothing and a seek fails. A successful open
    // must therefore never return it.
    EXPECT_EQ(platform_read(0, buf, 1), 0);
    EXPECT_NE(platform_seek(0, 0), 0);
    int64_t size = 0;
    EXPECT_EQ(platform_file_size(name.c_str(), &size), 0);
    EXPECT_EQ(size, 100);
    EXPECT_NE(platform_file_size((dir.path / "missing").c_str(), &size), 0);
}

// Wide names are opened as UTF-8; one that does not convert opens nothing.
TEST(PlatformFile, WideNames) {
    temp_dir dir;
    std::string folder = dir.path.string();
    // Copies one char per unit, which is correct only while the temporary path is plain ASCII.
    std::u16string wfolder(folder.begin(), folder.end());
    // The file is created under its UTF-8 name and then looked up by the UTF-16 one, so the sizes
    // and handles below prove that the conversion gives the same bytes, surrogate pair included.
    std::string name = dir.write("caf\xc3\xa9 \xf0\x9f\x8e\xac.mpg", source_bytes(0, 33));
    std::u16string wide = wfolder + u"/caf\u00e9 \U0001F3AC.mpg";
    int64_t size = 0;
    EXPECT_EQ(platform_file_size_w(w(wide), &size), 0);
    EXPECT_EQ(size, 33);
    int32_t h = platform_open_read_w(w(wide));
    ASSERT_GT(h, 0);
    platform_close(h);

    std::u16string unpaired = wfolder + u"/caf\u00e9 ";
    unpaired.push_back(char16_t(0xD83C));
    unpaired += u".mpg";
    EXPECT_EQ(platform_open_read_w(w(unpaired)), -1);
    EXPECT_NE(platform_file_size_w(w(unpaired), &size), 0);
}

// The same through the segment list: the UTF-16 name of a real file opens it,
// a name with an unpaired surrogate fails with the wide messages.
TEST(PlatformFile, WideNamesInTheSegmentList) {
    input_rig rig(source_mode::system_files, {0});
    release_segment_list(rig.inst);
    // The list the rig built is released first and replaced by zeroed entries, so the name checked
    // in entry 0 can only come from the add below.
    rig.inst->segments = static_cast<segment_entry*>(host_alloc_zeroed(rig.inst, 2 * sizeof(segment_entry)));
    std::string folder = rig.dir.path.string();
    std::u16string wfolder(folder.begin(), folder.end());
    rig.dir.write("\xce\xb1\xce\xb2.mpg", source_bytes(0, 40));
    std::u16string good = wfolder + u"/\u03b1\u03b2.mpg";
    ASSERT_EQ(add_source_file(rig.inst, w(good), name_form::wide, on_failure::report), 0);
    EXPECT_EQ(rig.inst->segments[0].wide, 1);
    EXPECT_EQ(rig.inst->segments[0].size, 40);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(rig.inst->segments[0].name)), good);

    std::u16string bad = wfolder + u"/x";
    bad.push_back(char16_t(0xDC00));
    EXPECT_EQ(add_source_file(rig.inst, w(bad), name_form::wide, on_failure::report), 1);
    EXPECT_EQ(rig.host.error_texts(), std::vector<std::string>{"Unable to get the file size of the input file"});
    rig.host.errors.clear();

    // The failed add must leave the list usable: the parser still reads the good file, and after a
    // seek to 3 its window holds the 16 bytes from there.
    ASSERT_EQ(rig.make_parser(16), 0);
    seek_parser(rig.inst, rig.parser, 3);
    EXPECT_EQ(rig.window(), source_bytes(3, 16));
    release_parser_reader(rig.inst, rig.parser);
    // The release call receives only the instance and the parser, so the rig's own flag is brought
    // into line by hand before another parser is made.
    rig.has_reader = false;

    // The file is there, but its entry's name no longer converts.
    auto* name = static_cast<uint16_t*>(rig.inst->segments[0].name);
    // Index wfolder.size() is the slash and the next unit is the first letter of the file name. A
    // high surrogate there is followed by an ordinary letter, so it is unpaired. The size was
    // taken earlier, so the failure now appears at opening, with a different message.
    name[wfolder.size() + 1] = 0xD800;
    EXPECT_EQ(rig.make_parser(16), 1);
    EXPECT_EQ(rig.host.error_texts(), std::vector<std::string>{"Unable to open input file"});
}

// Routes the file readers' memory through the test host, so its allocation count and fail_at also
// cover them.
platform_allocator allocator_of(test_host& host, mpgdmux_instance* inst) {
    return platform_allocator{inst->malloc_ex, inst->free_ex, host.user()};
}

TEST(TextFile, WholeFile) {
    input_rig rig(source_mode::host_files, {1});
    platform_allocator a = allocator_of(rig.host, rig.inst);
    temp_dir& dir = rig.dir;
    std::string name = dir.write("VTS_01_0.IFO", source_bytes(0, 3000));
    std::string tiny = dir.write("tiny.IFO", source_bytes(0, 2047));
    uint8_t* data = nullptr;
    int64_t size = 0;
    EXPECT_EQ(read_whole_file(name.c_str(), 2048, a, &data, &size), WHOLE_FILE_OK);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(bytes(data, data + size), source_bytes(0, 3000));
    // On success the caller owns the buffer and must return it through the same allocator.
    a.release(a.user, data);

    EXPECT_EQ(read_whole_file(tiny.c_str(), 2048, a, &data, &size), WHOLE_FILE_TOO_SMALL);
    // The pointer still held the released block from the first read, so null here shows that a
    // failing call clears it.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(read_whole_file((dir.path / "none.IFO").c_str(), 2048, a, &data, &size), WHOLE_FILE_NOT_FOUND);
    // fail_at names the allocation that fails, counted from the start, so one more than the
    // current count hits the next one. Zero turns it off again.
    rig.host.fail_at = rig.host.allocations + 1;
    EXPECT_EQ(read_whole_file(name.c_str(), 2048, a, &data, &size), WHOLE_FILE_NO_MEMORY);
    rig.host.fail_at = 0;

    std::string folder = dir.path.string();
    std::u16string wide(folder.begin(), folder.end());
    wide += u"/VTS_01_0.IFO";
    EXPECT_EQ(read_whole_file_w(w(wide), 2048, a, &data, &size), WHOLE_FILE_OK);
    EXPECT_EQ(size, 3000);
    a.release(a.user, data);
}

TEST(TextFile, Lines) {
    input_rig rig(source_mode::host_files, {1});
    platform_allocator a = allocator_of(rig.host, rig.inst);
    // Longer than the 2048-byte line buffer, so it arrives in two pieces: 2047 characters with the
    // terminator, then the remaining three with the newline.
    std::string long_line(2050, 'x');
    std::string text = "DZMP list\r\na.mpg;\nb.mpg; comment; more\r\n" + long_line + "\nlast";
    std::string name = rig.dir.write("list.mzl", bytes(text.begin(), text.end()));
    text_reader* r = text_open(name.c_str(), a);
    ASSERT_NE(r, nullptr);
    char line[2048];
    std::vector<std::string> lines;
    // A negative result marks the end. A final line without a newline is still delivered, and CR
    // LF comes out as a single newline.
    for (int32_t n; (n = text_read_line(r, line, sizeof line)) >= 0;) {
        EXPECT_EQ(size_t(n), std::string(line).size());
        lines.push_back(line);
    }
    const std::vector<std::string> expected = {"DZMP list\n", "a.mpg;\n", "b.mpg; comment; more\n",
                                               std::string(2047, 'x'), "xxx\n", "last"};
    EXPECT_EQ(lines, expected);
    // The reader has already reached the end, so the rewind must drop that state along with any
    // buffered text, or the next read would not return the first line.
    EXPECT_EQ(text_rewind(r), 0);
    EXPECT_EQ(text_read_line(r, line, sizeof line), 10);
    EXPECT_STREQ(line, "DZMP list\n");
    text_close(r);
    EXPECT_EQ(text_open((rig.dir.path / "none.mzl").c_str(), a), nullptr);

    std::string folder = rig.dir.path.string();
    std::u16string wide(folder.begin(), folder.end());
    wide += u"/list.mzl";
    r = text_open_w(w(wide), a);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text_read_line(r, line, 5), 4);  // a smaller buffer gives shorter pieces
    EXPECT_STREQ(line, "DZMP");
    text_close(r);

    rig.host.fail_at = rig.host.allocations + 1;
    EXPECT_EQ(text_open(name.c_str(), a), nullptr);
}

// A FIFO that nobody writes to, a directory and a device are refused by every
// call that takes a name, at once (a blocking open of the FIFO would wait
// forever); a link to a regular file is followed as before.
TEST(PlatformFile, OnlyRegularFilesAreOpened) {
    hang_guard guard;
    input_rig rig(source_mode::host_files, {1});
    platform_allocator a = allocator_of(rig.host, rig.inst);
    const std::filesystem::path& dir = rig.dir.path;
    ASSERT_EQ(::mkfifo((dir / "fifo.mpg").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.mpg");
    // The link leads to a device, so the check must judge the target and not the link. Reading
    // this one whole would never end.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.mpg");
    std::filesystem::create_symlink(rig.dir.write("regular.mpg", source_bytes(0, 10)), dir / "link.mpg");
    for (const char* kind : {"fifo.mpg", "folder.mpg", "zero.mpg"}) {
        const std::string name = (dir / kind).string();
        const std::u16string wide(name.begin(), name.end());
        EXPECT_EQ(platform_open_read(name.c_str()), PLATFORM_NOT_REGULAR) << kind;
        EXPECT_EQ(platform_open_read_w(w(wide)), PLATFORM_NOT_REGULAR) << kind;
        // The -1 is a marker: a refused size query must leave the caller's variable untouched.
        int64_t size = -1;
        EXPECT_EQ(platform_file_size(name.c_str(), &size), PLATFORM_NOT_REGULAR) << kind;
        EXPECT_EQ(platform_file_size_w(w(wide), &size), PLATFORM_NOT_REGULAR) << kind;
        EXPECT_EQ(size, -1) << kind;
        uint8_t* data = nullptr;
        EXPECT_EQ(read_whole_file(name.c_str(), 2048, a, &data, &size), WHOLE_FILE_NOT_REGULAR) << kind;
        EXPECT_EQ(read_whole_file_w(w(wide), 2048, a, &data, &size), WHOLE_FILE_NOT_REGULAR) << kind;
        EXPECT_EQ(data, nullptr) << kind;
        text_open_status status = TEXT_OPEN_OK;
        EXPECT_EQ(text_open(name.c_str(), a, &status), nullptr) << kind;
        EXPECT_EQ(status, TEXT_OPEN_NOT_REGULAR) << kind;
        // Reset between the calls, since the value left by the narrow open would otherwise satisfy
        // the check on the wide one.
        status = TEXT_OPEN_OK;
        EXPECT_EQ(text_open_w(w(wide), a, &status), nullptr) << kind;
        EXPECT_EQ(status, TEXT_OPEN_NOT_REGULAR) << kind;
    }
    const std::string link = (dir / "link.mpg").string();
    const int32_t h = platform_open_read(link.c_str());
    ASSERT_GT(h, 0);
    uint8_t byte = 0;
    EXPECT_EQ(platform_read(h, &byte, 1), 1);  // a blocking descriptor again: reads as before
    platform_close(h);
    int64_t size = 0;
    EXPECT_EQ(platform_file_size(link.c_str(), &size), 0);
    EXPECT_EQ(size, 10);
    // A null reader alone does not tell why the open failed; the optional status separates a
    // missing file from a failed allocation.
    text_open_status status = TEXT_OPEN_OK;
    EXPECT_EQ(text_open((dir / "none.mzl").c_str(), a, &status), nullptr);
    EXPECT_EQ(status, TEXT_OPEN_NOT_FOUND);
    rig.host.fail_at = rig.host.allocations + 1;
    // The link opened fine above, so only the forced allocation failure can explain the null.
    EXPECT_EQ(text_open(link.c_str(), a, &status), nullptr);
    EXPECT_EQ(status, TEXT_OPEN_NO_MEMORY);
}

// A listed file that is a FIFO by the time a parser opens it: refused there
// too, with its name.
TEST(PlatformFile, AListedFileReplacedByAFifoIsRefusedWhenOpened) {
    hang_guard guard;
    input_rig rig(source_mode::system_files, {40});
    const std::string name = rig.names[0];
    // The name must be free first, because mkfifo fails on an existing path. The rig listed the
    // file while it was still regular, so only the check at opening can catch the change.
    std::filesystem::remove(name);
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    EXPECT_EQ(rig.make_parser(16), 1);
    EXPECT_EQ(rig.host.error_texts(), std::vector<std::string>{name + " is not a regular file"});
}

}  // namespace
