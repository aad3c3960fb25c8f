// Cut-short and malformed ELF objects, built in memory from a small sound one.

#include "shell/ElfCheck.h"

#include "hostdata/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <fstream>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace sl {
namespace {

// Builds small 64-bit ELF images in memory, spoils them in one way at a time and compares the
// checker's message with an expected text. An Object holds the headers as editable structs, with()
// applies a change to a fresh one, and bytes() lays the result out as file content, so an edit
// counts only when made before bytes() runs. An empty message means there is nothing to report,
// which covers sound objects and also input the checker leaves to the loader. The last test sends
// such images through real files.
constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();

// A shared object of `size` bytes: the header, its program headers right after it, and the section
// headers where `edit` puts them; the rest zero.
struct Object {
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> segments;
    std::vector<Elf64_Shdr> sections;
    std::size_t size = 4096;

    Object() {
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = ELFCLASS64;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_DYN;
        header.e_machine = EM_X86_64;
        header.e_version = EV_CURRENT;
        header.e_ehsize = sizeof(Elf64_Ehdr);
        header.e_phoff = sizeof(Elf64_Ehdr);
        header.e_phentsize = sizeof(Elf64_Phdr);
        header.e_shentsize = sizeof(Elf64_Shdr);
        // Two loadable segments, 0 to 2048 and 2048 to 3072. With a header of 64 bytes and two
        // entries of 56, the program headers end at 176, the size asked for when only the header
        // is left.
        segments.push_back(load(0, 2048));
        segments.push_back(load(2048, 1024));
    }

    // Address equals offset and memory size equals file size, so a test changes just the field it
    // is about.
    static Elf64_Phdr load(std::uint64_t offset, std::uint64_t bytes, std::uint32_t type = PT_LOAD) {
        Elf64_Phdr segment{};
        segment.p_type = type;
        segment.p_offset = offset;
        segment.p_vaddr = offset;
        segment.p_filesz = bytes;
        segment.p_memsz = bytes;
        return segment;
    }

    std::string bytes() const {
        // Works in at least 16384 bytes and cuts to size last, so the copies below fit even where
        // the object ends earlier: program headers at 4000 run to 4112 in a file of 4096.
        std::string out(std::max<std::size_t>(size, 4096 * 4), '\0');
        Elf64_Ehdr h = header;
        // Zero means the count was left alone and follows the vector. e_shnum is not filled in
        // this way, because zero has a meaning of its own there and must reach the checker.
        if (h.e_phnum == 0)
            h.e_phnum = static_cast<Elf64_Half>(segments.size());
        std::memcpy(out.data(), &h, sizeof h);
        if (h.e_phoff < 4096)
            std::memcpy(out.data() + h.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr));
        if (!sections.empty() && h.e_shoff < 4096 * 3)
            std::memcpy(out.data() + h.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr));
        out.resize(size);
        return out;
    }
};

Object with(const std::function<void(Object&)>& edit) {
    Object o;
    edit(o);
    return o;
}

// The "at least" figures are offset plus length: 2048 + 2049 = 4097, 4000 + 2 * 56 = 4112, 4000 +
// 4 * 64 = 4256.
TEST(ElfCheck, CutShortAndMalformedObjectsAsATable) {
    struct Case {
        const char* what;
        Object object;
        std::string problem;
    } const cases[] = {
        {"sound", Object(), ""},
        {"a loadable segment one byte past the end", with([](Object& o) { o.segments[1].p_filesz = 2049; }),
         "it is cut short (4096 bytes of at least 4097)"},
        {"only the header", with([](Object& o) { o.size = 64; }),
         "it is cut short (64 bytes of at least 176)"},
        {"cut inside the header", with([](Object& o) { o.size = 40; }),
         "it is cut short (40 bytes of at least 64)"},
        {"a note past the end is not mapped",
         with([](Object& o) { o.segments.push_back(Object::load(9000, 100, PT_NOTE)); }), ""},
        {"memory beyond the file's part is no file content",
         with([](Object& o) { o.segments[1].p_memsz = 1 << 20; }), ""},
        {"program headers of another size", with([](Object& o) { o.header.e_phentsize = 32; }),
         "its program headers are malformed"},
        {"program headers that wrap around", with([](Object& o) {
             // Two entries of 56 bytes from here pass the top of the 64-bit range; a plain sum
             // would come out as 103 and seem to fit.
             o.header.e_phoff = huge - 8;
             o.header.e_phnum = 2;
         }),
         "its program headers are malformed"},
        {"program headers past the end", with([](Object& o) { o.header.e_phoff = 4000; }),
         "it is cut short (4096 bytes of at least 4112)"},
        {"a segment that wraps around", with([](Object& o) {
             // huge + 2 wraps to 1, so the end alone would seem to lie inside the file.
             o.segments[0].p_offset = huge;
             o.segments[0].p_filesz = 2;
         }),
         "its loadable segment 0 is malformed"},
        {"section headers inside", with([](Object& o) {
             o.header.e_shoff = 3072;
             o.header.e_shnum = 4;
             o.sections.resize(4);
         }),
         ""},
        {"section headers past the end", with([](Object& o) {
             o.header.e_shoff = 4000;
             o.header.e_shnum = 4;
         }),
         "it is cut short (4096 bytes of at least 4256)"},
        {"section headers of another size", with([](Object& o) {
             o.header.e_shoff = 3072;
             o.header.e_shnum = 1;
             o.header.e_shentsize = 40;
         }),
         "its section headers are malformed"},
        {"section headers that wrap around", with([](Object& o) {
             o.header.e_shoff = huge - 100;
             o.header.e_shnum = 3;
         }),
         "its section headers are malformed"},
        {"many sections: the count in the first entry", with([](Object& o) {
             o.header.e_shoff = 3072;
             // With a table present and e_shnum zero, ELF keeps the count in sh_size of the first
             // entry: 3072 + 70000 * 64 = 4483072.
             o.header.e_shnum = 0;
             o.sections.resize(1);
             o.sections[0].sh_size = 70000;
         }),
         "it is cut short (4096 bytes of at least 4483072)"},
        {"many sections, that count wraps around", with([](Object& o) {
             o.header.e_shoff = 3072;
             o.header.e_shnum = 0;
             o.sections.resize(1);
             // Here the product of count and entry size overflows, before any offset is added.
             o.sections[0].sh_size = huge / 8;
         }),
         "its section headers are malformed"},
        // The loader names these itself.
        {"no ELF object", with([](Object& o) { o.header.e_ident[EI_MAG1] = 'X'; }), ""},
        {"another class", with([](Object& o) { o.header.e_ident[EI_CLASS] = ELFCLASS32; }), ""},
        {"another byte order", with([](Object& o) { o.header.e_ident[EI_DATA] = ELFDATA2MSB; }), ""},
        {"shorter than the identification", with([](Object& o) { o.size = 10; }), ""},
        {"empty", with([](Object& o) { o.size = 0; }), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ElfCheck::problem(c.object.bytes()), c.problem) << c.what;
}

// Every cut of a sound object from its identification on is found, and none reads out of bounds
// (the sanitizer build shows the latter).
TEST(ElfCheck, EveryCutOfASoundObjectIsFound) {
    Object sound = with([](Object& o) {
        // Sixteen entries of 64 bytes from 3072 end exactly at 4096, so the image is needed up to
        // its last byte. Without them, a cut between 3072 and 4096 would still be sound.
        o.header.e_shoff = 3072;
        o.header.e_shnum = 16;
        o.sections.resize(16);
    });
    const std::string image = sound.bytes();
    ASSERT_EQ(ElfCheck::problem(image), "");
    for (std::size_t size = EI_NIDENT; size < image.size(); ++size) {
        const std::string cut = image.substr(0, size);
        // Compares only the start of the message, because the needed size changes with the cut: 64
        // inside the header, 176 inside the program headers.
        ASSERT_EQ(ElfCheck::problem(cut).rfind("it is cut short (" + std::to_string(size) + " bytes", 0), 0u)
            << size;
    }
}

TEST(ElfCheck, FilesAreReadThroughTheSameRules) {
    test::TempFolder temp;
    // The temporary stream closes at the end of its statement, so the content is written out
    // before the path is returned.
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(temp / name, std::ios::binary) << bytes;
        return temp / name;
    };
    EXPECT_EQ(ElfCheck::fileProblem(write("sound.so", Object().bytes())), "");
    EXPECT_EQ(ElfCheck::fileProblem(write("cut.so", Object().bytes().substr(0, 3000))),
              "it is cut short (3000 bytes of at least 3072)");
    EXPECT_EQ(ElfCheck::fileProblem(write("text.so", "not an ELF file")), "");
    // The loader's own messages for these.
    EXPECT_EQ(ElfCheck::fileProblem(temp / "missing.so"), "");
    EXPECT_EQ(ElfCheck::fileProblem(temp.path()), "");
    // A FIFO is never waited on.
    ASSERT_EQ(::mkfifo((temp / "fifo.so").c_str(), 0600), 0);
    // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang here.
    EXPECT_EQ(ElfCheck::fileProblem(temp / "fifo.so"), "it is not a regular file");
}

} // namespace
} // namespace sl
