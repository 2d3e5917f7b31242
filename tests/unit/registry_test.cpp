// The control registry and its path functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "PdUI.h"
#include "ombra_delay.h"
#include "paths.h"

// The test executable is linked with --wrap for realloc, strdup and free, so
// the registry's calls land here. Armed, the next call fails (or, for free,
// is recorded); otherwise they pass through to the C library. The global
// operator new below replaces the library's for the whole program, the
// string class's allocations included; armed, its next call throws.
namespace seam {
// Each of the three fail flags is one-shot: the hook clears it before failing. A test that finds
// its flag false afterwards knows the registry really made that call; one still true means the
// call never came.
bool fail_next_realloc = false;
bool fail_next_strdup = false;
bool fail_next_new = false;
bool record_frees = false;
// Points to a vector owned by the test. It must be set before record_frees, because the free hook
// dereferences it without a null check.
std::vector<void*>* freed = nullptr;
} // namespace seam

// The linker's --wrap names.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
// The linker sends references to realloc to __wrap_realloc and resolves __real_realloc to the C
// library's function. C linkage keeps these names unmangled, which the matching depends on.
void* __real_realloc(void* block, size_t size);
char* __real_strdup(const char* s);
void __real_free(void* block);

void* __wrap_realloc(void* block, size_t size) {
    // The block is left untouched on this path, as C promises for a failed realloc, so the
    // caller's old table remains valid.
    if (seam::fail_next_realloc) {
        seam::fail_next_realloc = false;
        return nullptr;
    }
    return __real_realloc(block, size);
}

char* __wrap_strdup(const char* s) {
    if (seam::fail_next_strdup) {
        seam::fail_next_strdup = false;
        return nullptr;
    }
    return __real_strdup(s);
}

void __wrap_free(void* block) {
    // Freeing null releases nothing, so it is not recorded. The push cannot re-enter this wrapper:
    // the vector's memory comes from the operator new below, which uses the __real_ functions.
    if (seam::record_frees && block != nullptr) seam::freed->push_back(block);
    __real_free(block);
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// Outside the --wrap wrappers, so that a test recording the registry's frees
// does not see these.
void* operator new(size_t size) {
    // Cleared before the throw, so allocations made while the exception is handled succeed again.
    if (seam::fail_next_new) {
        seam::fail_next_new = false;
        throw std::bad_alloc();
    }
    // With a null block realloc acts as malloc. A size of 0 becomes 1 because operator new must
    // return a non-null pointer. Going to __real_realloc also means a string allocation cannot use
    // up an armed fail_next_realloc meant for the table.
    if (void* block = __real_realloc(nullptr, size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { __real_free(block); }
// The compiler may pick the sized form, so both are replaced; each must release what the operator
// new above obtained.
void operator delete(void* block, size_t) noexcept { __real_free(block); }

namespace {

// Comparing bits tells -0.0f (0x80000000) from 0.0f (0), which == treats as equal. The memcpy
// reads the representation without breaking the aliasing rules.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A std::string cannot be built from a null pointer, and a record whose path copy failed has one.
std::string path_of(const ControlElement& e) { return e.path ? e.path : "<null>"; }

// Field by field (the record has padding), floats by their bits.
bool same_record(const ControlElement& a, const ControlElement& b) {
    // The path is compared as a pointer, so a match means that the record still holds the same
    // string block. The text behind it needs its own check through path_of.
    return a.type == b.type && a.path == b.path && a.value_ptr == b.value_ptr &&
           bits(a.init_value) == bits(b.init_value) && bits(a.min) == bits(b.min) &&
           bits(a.max) == bits(b.max) && bits(a.step) == bits(b.step);
}

TEST(Paths, MangleNormpathAndPathcat) {
    using namespace ombra_paths;
    struct Case {
        const char* fn;
        const char* a;
        // Null in the mangle and normpath rows, which take one argument.
        const char* b;
        const char* expected;
    };
    // For mangle, a run of non-alphanumeric characters becomes one dash, and none remains at
    // either end: in "x (y)" the space and bracket give one dash and the last bracket vanishes.
    // For normpath, a leading slash is added and runs merge, but a trailing slash stays:
    // "//a///b//" gives "/a/b/". For pathcat, an empty label adds no slash, so "foo" gives "/foo"
    // while "foo/" gives "/foo/".
    const Case cases[] = {
        {"mangle", "ombra_delay", nullptr, "ombra-delay"},
        {"mangle", "fb", nullptr, "fb"},
        {"mangle", "x (y)", nullptr, "x-y"},
        {"mangle", "a--b", nullptr, "a-b"},
        {"mangle", "-a-b-", nullptr, "a-b"},
        {"mangle", "--", nullptr, ""},
        {"mangle", "", nullptr, ""},
        {"mangle", nullptr, nullptr, ""},
        {"mangle", "Gain 2/L", nullptr, "Gain-2-L"},
        {"mangle",
         "a\xe9\xff"
         "b\x80",
         nullptr, "a-b"}, // bytes above 127 are not alphanumeric in the C locale
        {"normpath", "", nullptr, "/"},
        {"normpath", "a", nullptr, "/a"},
        {"normpath", "/a", nullptr, "/a"},
        {"normpath", "a//b", nullptr, "/a/b"},
        {"normpath", "a/", nullptr, "/a/"},
        {"normpath", "///", nullptr, "/"},
        {"normpath", "//a///b//", nullptr, "/a/b/"},
        {"normpath", "a b_c", nullptr, "/a b_c"},
        {"pathcat", "", "", "/"},
        {"pathcat", "", "fb", "/fb"},
        {"pathcat", "foo", "", "/foo"},
        {"pathcat", "foo/", "", "/foo/"},
        {"pathcat", "foo", "fb", "/foo/fb"},
        {"pathcat", "x/", "fb", "/x/fb"},
        {"pathcat", "/x", "fb", "/x/fb"},
        {"pathcat", "a/b/ombra-delay", "fb", "/a/b/ombra-delay/fb"},
        {"pathcat", "", "/fb/", "/fb/"},
    };
    for (const Case& c : cases) {
        // Copied to a std::string so that the comparisons below test the text and not the pointer.
        const std::string fn = c.fn;
        SCOPED_TRACE(fn + "(" + (c.a ? c.a : "<null>") + ", " + (c.b ? c.b : "") + ")");
        std::string got;
        if (fn == "mangle")
            got = mangle(c.a);
        else if (fn == "normpath")
            got = normpath(c.a);
        else {
            // Any name other than the first two lands here, so this stops a mistyped row with no
            // second string before null reaches pathcat.
            ASSERT_TRUE(c.a && c.b) << "a pathcat row names two strings";
            got = pathcat(c.a, c.b);
        }
        EXPECT_EQ(got, c.expected);
    }
}

// The processor's own description, with and without an id: the id is used
// unchanged except that its repeated slashes merge.
TEST(Registry, ProcessorControlPathWithAndWithoutId) {
    struct Case {
        const char* id;
        const char* path;
    };
    const Case cases[] = {
        {nullptr, "/ombra-delay/fb"},       {"", "/ombra-delay/fb"},
        {"foo", "/foo/ombra-delay/fb"},     {"a/b", "/a/b/ombra-delay/fb"},
        {"x/", "/x/ombra-delay/fb"},        {"/x", "/x/ombra-delay/fb"},
        {"a b_c", "/a b_c/ombra-delay/fb"}, {"//q//", "/q/ombra-delay/fb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id ? c.id : "<null>");
        // Created before the registry and so destroyed after it, since the record holds a pointer
        // into the processor.
        auto processor = std::make_unique<ombra_delay>();
        processor->init(44100);
        auto ui = std::make_unique<PdUI>(c.id);
        processor->buildUserInterface(ui.get());
        ASSERT_EQ(ui->element_count, 1);
        const ControlElement& e = ui->elements[0];
        EXPECT_EQ(e.type, UI_V_SLIDER);
        EXPECT_EQ(path_of(e), c.path);
        EXPECT_EQ(e.value_ptr, &processor->feedback);
        EXPECT_EQ(bits(e.init_value), 0u);
        EXPECT_EQ(bits(e.min), 0u);
        EXPECT_EQ(bits(e.max), bits(1.0f));
        // The bit pattern of 0.001f: exponent 117 gives 2^-10 and the fraction gives 1.024, and
        // 1.024 / 1024 is 0.001.
        EXPECT_EQ(bits(e.step), 0x3A83126Fu);
        // Back at the id, so the description closes the box it opens. The id is stored raw:
        // "//q//" keeps its slashes here, and they merge only in the record's path.
        EXPECT_EQ(ui->box_path, c.id ? c.id : "");
    }
    PdUI defaulted;
    EXPECT_EQ(defaulted.element_count, 0);
    EXPECT_EQ(defaulted.elements, nullptr);
    EXPECT_EQ(defaulted.box_path, "");
}

// A script of opens ('F', 'T', 'H', 'V' for the four kinds) and closes ('C'),
// with box_path after each step.
TEST(Registry, BoxOpenAndClose) {
    struct Step {
        char op;
        const char* label;
        const char* box_path;
    };
    struct Case {
        const char* id;
        std::vector<Step> steps;
    };
    // Opening appends a slash and the mangled label, with no slash if the path is empty; closing
    // cuts at the last slash, or clears the path if there is none. A label that mangles to nothing
    // still leaves "foo/", so its close gives back "foo". Closes beyond the opens eat into the id:
    // "a/b" becomes "a", then empty.
    const Case cases[] = {
        {nullptr, {{'V', "ombra_delay", "ombra-delay"}, {'C', nullptr, ""}}},
        {"foo",
         {{'F', "Main Box", "foo/Main-Box"},
          {'T', "(tab)", "foo/Main-Box/tab"},
          {'H', "h", "foo/Main-Box/tab/h"},
          {'C', nullptr, "foo/Main-Box/tab"},
          {'C', nullptr, "foo/Main-Box"},
          {'C', nullptr, "foo"}}},
        {"foo", {{'V', "--", "foo/"}, {'C', nullptr, "foo"}}},
        {"foo", {{'V', nullptr, "foo/"}, {'C', nullptr, "foo"}}},
        {"", {{'V', "--", ""}, {'C', nullptr, ""}}},
        {nullptr, {{'C', nullptr, ""}, {'C', nullptr, ""}}},
        {"foo", {{'C', nullptr, ""}}},
        {"a/b", {{'C', nullptr, "a"}, {'C', nullptr, ""}}},
        {"/x", {{'C', nullptr, ""}}},
        {"x/", {{'C', nullptr, "x"}}},
        {"foo", {{'H', "x", "foo/x"}, {'C', nullptr, "foo"}, {'C', nullptr, ""}}},
    };
    for (const Case& c : cases) {
        PdUI ui(c.id);
        std::string trace = c.id ? c.id : "<null>";
        for (const Step& s : c.steps) {
            // The trace grows with each step, so a failure shows the whole script up to that
            // point.
            trace += std::string(" ") + s.op + (s.label ? s.label : "");
            SCOPED_TRACE(trace);
            switch (s.op) {
            case 'F': ui.openFrameBox(s.label); break;
            case 'T': ui.openTabBox(s.label); break;
            case 'H': ui.openHorizontalBox(s.label); break;
            case 'V': ui.openVerticalBox(s.label); break;
            default: ui.closeBox(); break;
            }
            EXPECT_EQ(ui.box_path, s.box_path);
        }
        // Boxes only change the path; they add no records.
        EXPECT_EQ(ui.element_count, 0);
    }
}

TEST(Registry, ControlPathFromBoxAndLabel) {
    struct Case {
        const char* id;
        const char* box; // null: no box open
        const char* label;
        const char* path;
    };
    // The label is mangled but the id is not, hence "/a b!/c-d". A box "--" under "foo" leaves
    // box_path at "foo/": the label "fb" then gives "/foo/fb", and an empty label keeps the
    // trailing slash, "/foo/".
    const Case cases[] = {
        {nullptr, nullptr, "fb", "/fb"},
        {nullptr, nullptr, "--", "/"},
        {nullptr, nullptr, nullptr, "/"},
        {nullptr, "x", "--", "/x"},
        {nullptr, "--", "fb", "/fb"},
        {"foo", "--", "fb", "/foo/fb"},
        {"foo", "--", "--", "/foo/"},
        {"a b!", nullptr, "c d!", "/a b!/c-d"},
        {"foo", "My Box", "My Gain", "/foo/My-Box/My-Gain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.id ? c.id : "<null>") << " | " << (c.box ? c.box : "<none>") << " | "
                     << (c.label ? c.label : "<null>"));
        PdUI ui(c.id);
        // Left open on purpose: the path is taken from box_path at the moment the control is
        // added.
        if (c.box) ui.openVerticalBox(c.box);
        float cell = 0.0f;
        ui.addButton(c.label, &cell);
        ASSERT_EQ(ui.element_count, 1);
        EXPECT_EQ(path_of(ui.elements[0]), c.path);
    }
}

TEST(Registry, StoresTheValuesOfEveryKind) {
    float cells[8];
    for (float& cell : cells) cell = 0.75f; // buttons ignore what their cell holds
    PdUI ui;
    ui.openHorizontalBox("k");
    ui.addButton("b", &cells[0]);
    ui.addToggleButton("t", &cells[1]);
    ui.addCheckButton("c", &cells[2]);
    ui.addVerticalSlider("vs", &cells[3], 0.5f, -1.0f, 2.0f, 0.25f);
    // Limits are stored as given, neither swapped nor clamped.
    ui.addHorizontalSlider("hs", &cells[4], 3.0f, 9.0f, -9.0f, 0.0f); // min > max, step 0
    ui.addNumEntry("ne", nullptr, -0.0f, 1e-3f, 1e30f, -2.0f);        // a null cell is kept
    ui.addVerticalBargraph("vb", &cells[6], -60.0f, 6.0f);
    ui.addHorizontalBargraph("hb", &cells[7], 6.0f, -60.0f);
    // The paths are null here because they are compared by text from the array below. Buttons get
    // the fixed range 0 to 1 with step 1, and bargraphs, which take no initial value or step, get
    // 0 for both.
    const ControlElement expected[] = {
        {UI_BUTTON, nullptr, &cells[0], 0.0f, 0.0f, 1.0f, 1.0f},
        {UI_TOGGLE_BUTTON, nullptr, &cells[1], 0.0f, 0.0f, 1.0f, 1.0f},
        {UI_CHECK_BUTTON, nullptr, &cells[2], 0.0f, 0.0f, 1.0f, 1.0f},
        {UI_V_SLIDER, nullptr, &cells[3], 0.5f, -1.0f, 2.0f, 0.25f},
        {UI_H_SLIDER, nullptr, &cells[4], 3.0f, 9.0f, -9.0f, 0.0f},
        {UI_NUM_ENTRY, nullptr, nullptr, -0.0f, 1e-3f, 1e30f, -2.0f},
        {UI_V_BARGRAPH, nullptr, &cells[6], 0.0f, -60.0f, 6.0f, 0.0f},
        {UI_H_BARGRAPH, nullptr, &cells[7], 0.0f, 6.0f, -60.0f, 0.0f},
    };
    const char* paths[] = {"/k/b", "/k/t", "/k/c", "/k/vs", "/k/hs", "/k/ne", "/k/vb", "/k/hb"};
    ASSERT_EQ(ui.element_count, 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(paths[i]);
        const ControlElement& e = ui.elements[i];
        EXPECT_EQ(e.type, expected[i].type);
        EXPECT_EQ(path_of(e), paths[i]);
        EXPECT_EQ(e.value_ptr, expected[i].value_ptr);
        EXPECT_EQ(bits(e.init_value), bits(expected[i].init_value));
        EXPECT_EQ(bits(e.min), bits(expected[i].min));
        EXPECT_EQ(bits(e.max), bits(expected[i].max));
        EXPECT_EQ(bits(e.step), bits(expected[i].step));
    }
    for (float cell : cells) EXPECT_EQ(cell, 0.75f); // the registry never writes a cell
}

TEST(Registry, EqualPathsGiveTwoRecords) {
    float a = 0.0f, b = 0.0f;
    PdUI ui("id");
    // Both labels mangle to "a-b". The second registration neither replaces the first nor is
    // refused.
    ui.addButton("a b", &a);
    ui.addToggleButton("a-b", &b);
    ASSERT_EQ(ui.element_count, 2);
    EXPECT_EQ(path_of(ui.elements[0]), "/id/a-b");
    EXPECT_EQ(path_of(ui.elements[1]), "/id/a-b");
    EXPECT_NE(ui.elements[0].path, ui.elements[1].path); // each owns its copy
    EXPECT_EQ(ui.elements[0].type, UI_BUTTON);
    EXPECT_EQ(ui.elements[1].type, UI_TOGGLE_BUTTON);
    EXPECT_EQ(ui.elements[0].value_ptr, &a);
    EXPECT_EQ(ui.elements[1].value_ptr, &b);
}

TEST(Registry, DisplaysRunAndDeclareChangeNothing) {
    float cell = 0.25f;
    const char* names[] = {"one", "two", nullptr};
    const std::pair<const char*, std::function<void(UI&)>> calls[] = {
        {"addNumDisplay", [&](UI& ui) { ui.addNumDisplay("n", &cell, 3); }},
        {"addTextDisplay", [&](UI& ui) { ui.addTextDisplay("t", &cell, names, 0.0f, 1.0f); }},
        {"run", [](UI& ui) { ui.run(); }},
        {"declare", [&](UI& ui) { ui.declare(&cell, "unit", "dB"); }},
    };
    PdUI ui("foo");
    ui.openVerticalBox("box");
    ui.addVerticalSlider("s", &cell, 0.5f, 0.0f, 1.0f, 0.1f);
    const ControlElement* elements = ui.elements;
    // A shallow copy: its path still belongs to the table, so it serves only for comparison and
    // must not be freed.
    const ControlElement record = ui.elements[0];
    // The four calls share one registry, so a change made by one would also show in the checks
    // after the next.
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        call.second(ui);
        EXPECT_EQ(ui.element_count, 1);
        EXPECT_EQ(ui.elements, elements);
        EXPECT_TRUE(same_record(ui.elements[0], record));
        EXPECT_EQ(path_of(ui.elements[0]), "/foo/box/s");
        EXPECT_EQ(ui.box_path, "foo/box");
        EXPECT_EQ(cell, 0.25f);
    }
}

TEST(Registry, FailedGrowthLeavesTheTableAndTheNextRegistrationWorks) {
    float a = 0.0f, b = 0.0f, c = 0.0f;
    PdUI ui;
    // Fails the very first growth, when there is no old table to fall back on.
    seam::fail_next_realloc = true;
    ui.addButton("first", &a);
    EXPECT_FALSE(seam::fail_next_realloc) << "registration did not grow the table with realloc";
    EXPECT_EQ(ui.element_count, 0);
    EXPECT_EQ(ui.elements, nullptr);

    ui.addButton("a", &a);
    ASSERT_EQ(ui.element_count, 1);
    const ControlElement* elements = ui.elements;
    const ControlElement record = ui.elements[0];

    // The table holds one record and must call realloc again for the second; a table grown in
    // larger steps would leave the flag set and fail the check below.
    seam::fail_next_realloc = true;
    ui.addVerticalSlider("dropped", &b, 1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_FALSE(seam::fail_next_realloc);
    EXPECT_EQ(ui.element_count, 1);
    // The old address must survive. Storing realloc's null result straight into elements would
    // lose the table and its paths.
    EXPECT_EQ(ui.elements, elements);
    EXPECT_TRUE(same_record(ui.elements[0], record));
    EXPECT_EQ(path_of(ui.elements[0]), "/a");

    ui.addToggleButton("c", &c);
    ASSERT_EQ(ui.element_count, 2);
    // Checked by text through ui.elements and not through the saved pointer, since a successful
    // realloc may move the block.
    EXPECT_EQ(path_of(ui.elements[0]), "/a");
    EXPECT_EQ(path_of(ui.elements[1]), "/c");
    EXPECT_EQ(ui.elements[1].type, UI_TOGGLE_BUTTON);
    EXPECT_EQ(ui.elements[1].value_ptr, &c);
}

TEST(Registry, FailedPathCopyGivesACountedRecordWithNullPath) {
    float a = 0.0f, b = 0.0f;
    PdUI ui;
    // Only the final copy into the record fails; the strings used to build the path allocate
    // through operator new and do not trigger this flag.
    seam::fail_next_strdup = true;
    ui.addNumEntry("lost", &a, 0.5f, 0.0f, 1.0f, 0.125f);
    EXPECT_FALSE(seam::fail_next_strdup) << "the path was not copied with strdup";
    ASSERT_EQ(ui.element_count, 1);
    const ControlElement& e = ui.elements[0];
    EXPECT_EQ(e.path, nullptr);
    EXPECT_EQ(e.type, UI_NUM_ENTRY);
    EXPECT_EQ(e.value_ptr, &a);
    EXPECT_EQ(e.init_value, 0.5f);
    EXPECT_EQ(e.min, 0.0f);
    EXPECT_EQ(e.max, 1.0f);
    EXPECT_EQ(e.step, 0.125f);

    // The record without a path keeps index 0, so the next one goes to index 1 and does not fill
    // the gap.
    ui.addButton("kept", &b);
    ASSERT_EQ(ui.element_count, 2);
    EXPECT_EQ(ui.elements[0].path, nullptr);
    EXPECT_EQ(path_of(ui.elements[1]), "/kept");
}

// Running out of memory while the path is built throws to the caller before
// the record is counted: the table keeps its records, the next registration
// takes the next index, and the destructor frees exactly what was made.
TEST(Registry, OutOfMemoryWhileBuildingThePathLeavesTheTableConsistent) {
    float a = 0.0f, b = 0.0f;
    PdUI ui("id");
    ui.addButton("a", &a);
    ASSERT_EQ(ui.element_count, 1);
    const ControlElement record = ui.elements[0];

    // Longer than any short-string buffer, so mangle must allocate.
    const char* long_label = "a label far too long for a short string";
    // The next operator new anywhere in the program throws, so nothing that allocates may come
    // between this line and the call under test.
    seam::fail_next_new = true;
    EXPECT_THROW(ui.addVerticalSlider(long_label, &b, 1.0f, 2.0f, 3.0f, 4.0f), std::bad_alloc);
    EXPECT_FALSE(seam::fail_next_new) << "the path was not built in an allocated string";
    // A flag left set would strike some later, unrelated allocation.
    seam::fail_next_new = false;
    EXPECT_EQ(ui.element_count, 1);
    // The record is read afresh through ui.elements. Its contents must be unchanged, but no check
    // demands that the array stay at the same address.
    EXPECT_TRUE(same_record(ui.elements[0], record));
    EXPECT_EQ(path_of(ui.elements[0]), "/id/a");
    EXPECT_EQ(ui.box_path, "id");

    // The same arguments now succeed and take index 1, so the aborted attempt left no gap.
    ui.addVerticalSlider(long_label, &b, 1.0f, 2.0f, 3.0f, 4.0f);
    ASSERT_EQ(ui.element_count, 2);
    EXPECT_EQ(path_of(ui.elements[1]), "/id/a-label-far-too-long-for-a-short-string");
    EXPECT_EQ(ui.elements[1].value_ptr, &b);
    EXPECT_EQ(bits(ui.elements[1].step), bits(4.0f));
}

// The destructor frees every non-null path and the array, through free.
TEST(Registry, DestructorReleasesPathsAndTable) {
    float cell = 0.0f;
    auto ui = std::make_unique<PdUI>("id");
    ui->addButton("a", &cell);
    // Puts a null path between two valid ones, so the destructor has to pass over it and still
    // reach the third record.
    seam::fail_next_strdup = true;
    ui->addButton("b", &cell);
    ui->addButton("c", &cell);
    ASSERT_EQ(ui->element_count, 3);
    // Taken now, as the records cannot be read after destruction. Three blocks are expected: two
    // paths and the array. The PdUI object and its box_path string go through operator delete,
    // which the recorder does not see.
    std::vector<void*> owned = {ui->elements[0].path, ui->elements[2].path, ui->elements};
    ASSERT_EQ(ui->elements[1].path, nullptr);

    std::vector<void*> freed;
    freed.reserve(16); // so that recording allocates nothing
    // The pointer is set before recording starts and cleared only after it stops, so the hook
    // never meets a null vector.
    seam::freed = &freed;
    seam::record_frees = true;
    ui.reset();
    seam::record_frees = false;
    seam::freed = nullptr;
    // Both lists are sorted because the order of the frees does not matter. Comparing whole
    // vectors still catches a missing block as well as an extra one.
    std::sort(owned.begin(), owned.end());
    // Filled by the free wrapper through seam::freed.
    // cppcheck-suppress knownEmptyContainer
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, owned);
}

} // namespace
