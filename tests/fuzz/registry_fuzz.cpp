// libFuzzer target: the registry's path functions and box nesting, checked
// against a literal model of the naming rules. The input is a small program:
// an optional id, then box opens and closes (balanced or not) and control
// registrations with arbitrary labels, cells and floats.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "PdUI.h"
#include "paths.h"

namespace {

[[noreturn]] void fail(const char* what) {
    (void)std::fprintf(stderr, "registry_fuzz: %s\n", what);
    // libFuzzer reports an abort as a crash and saves the input that led to it, so one failed
    // check ends the process with a reproducer.
    std::abort();
}

// Unlike assert, this stays active when NDEBUG is defined.
void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// The naming rules, written as plainly as they are stated, slow on purpose.
std::string model_mangle(const char* label) {
    // Walks the label in alternating runs of alphanumeric and other characters. A run of others
    // becomes one dash only between two alphanumeric runs: " Cut--off (Hz)" gives "Cut-off-Hz",
    // its leading space and closing parenthesis dropped. A label without alphanumerics gives an
    // empty name.
    std::string out;
    if (!label) return out;
    const size_t n = std::strlen(label);
    size_t i = 0;
    while (i < n) {
        // The cast keeps bytes above 127 from reaching isalnum as negative values, which is
        // undefined.
        const bool alnum = std::isalnum(static_cast<unsigned char>(label[i])) != 0;
        size_t j = i;
        while (j < n && (std::isalnum(static_cast<unsigned char>(label[j])) != 0) == alnum) ++j;
        if (alnum)
            out.append(label + i, j - i);
        else if (i > 0 && j < n)
            out += '-';
        i = j;
    }
    return out;
}

std::string model_normpath(const std::string& path) {
    std::string s = "/" + path;
    // One slash goes per pass and the search restarts from the front, so longer runs collapse too:
    // "a///b" becomes "/a///b", "/a//b", then "/a/b". An empty path gives "/", and a single
    // trailing slash stays.
    for (size_t at = s.find("//"); at != std::string::npos; at = s.find("//")) s.erase(at, 1);
    return s;
}

std::string model_pathcat(const std::string& prefix, const std::string& name) {
    if (prefix.empty()) return model_normpath(name);
    // Without this case an empty name would leave a trailing slash, "/box/" instead of "/box".
    if (name.empty()) return model_normpath(prefix);
    return model_normpath(prefix + "/" + name);
}

struct ModelRecord {
    // The records are filled by position, so the field order must match the brace lists in the
    // switch.
    int32_t type;
    std::string path;
    float* cell;
    float init, min, max, step;
};

// Equal bit patterns: NaN payloads and the sign of zero count.
bool same_bits(float a, float b) {
    uint32_t x;
    uint32_t y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

void check_canonical(const std::string& p) {
    check(!p.empty() && p[0] == '/', "path does not begin with /");
    check(p.find("//") == std::string::npos, "path holds //");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);

    // The path functions on their own, on raw bytes (embedded NULs end a label).
    {
        const std::string a = in.ConsumeRandomLengthString(64);
        const std::string b = in.ConsumeRandomLengthString(64);
        const std::string m = ombra_paths::mangle(a.c_str());
        // mangle takes a C string and stops at the first NUL, while normpath and pathcat below get
        // the whole string.
        check(m == model_mangle(a.c_str()), "mangle differs from the model");
        for (char c : m) check(std::isalnum(static_cast<unsigned char>(c)) || c == '-', "mangle");
        const std::string n = ombra_paths::normpath(a);
        check(n == model_normpath(a), "normpath differs from the model");
        check_canonical(n);
        check(ombra_paths::normpath(n) == n, "normpath is not idempotent");
        check(ombra_paths::pathcat(a, b) == model_pathcat(a, b), "pathcat differs from the model");
    }

    // Declared before the registry so that the cells outlive the pointers handed to it.
    float cells[4] = {0.0f, 1.0f, 2.0f, 3.0f};
    const bool has_id = in.ConsumeBool();
    const std::string id = has_id ? in.ConsumeRandomLengthString(32) : std::string();
    // A null id and an empty one are separate inputs, yet both must start with an empty box path.
    PdUI ui(has_id ? id.c_str() : nullptr);
    std::string model_box =
        id.substr(0, id.find('\0')); // the registry sees the id up to its first NUL
    std::vector<ModelRecord> model;

    for (int op = 0; op < 64 && in.remaining_bytes() > 0; ++op) {
        // Every operand is drawn before the switch, used or not, so all operations decode their
        // input in the same order.
        const int kind = in.ConsumeIntegralInRange(0, 17);
        const bool null_label = in.ConsumeIntegralInRange(0, 15) == 0;
        const std::string text = in.ConsumeRandomLengthString(24);
        const char* label = null_label ? nullptr : text.c_str();
        float* cell = in.ConsumeBool() ? nullptr : &cells[in.ConsumeIntegralInRange(0, 3)];
        float f[4];
        std::generate(std::begin(f), std::end(f),
                      [&in] { return in.ConsumeFloatingPoint<float>(); });
        // Taken before the switch, from the box open at this moment: box "synth/env" and label
        // "Attack (ms)" give "/synth/env/Attack-ms". A null label yields the path of the box
        // itself.
        const std::string path = model_pathcat(model_box, model_mangle(label));
        switch (kind) {
        case 0:
            ui.addButton(label, cell);
            model.push_back({UI_BUTTON, path, cell, 0, 0, 1, 1});
            break;
        case 1:
            ui.addToggleButton(label, cell);
            model.push_back({UI_TOGGLE_BUTTON, path, cell, 0, 0, 1, 1});
            break;
        case 2:
            ui.addCheckButton(label, cell);
            model.push_back({UI_CHECK_BUTTON, path, cell, 0, 0, 1, 1});
            break;
        case 3:
            ui.addVerticalSlider(label, cell, f[0], f[1], f[2], f[3]);
            model.push_back({UI_V_SLIDER, path, cell, f[0], f[1], f[2], f[3]});
            break;
        case 4:
            ui.addHorizontalSlider(label, cell, f[0], f[1], f[2], f[3]);
            model.push_back({UI_H_SLIDER, path, cell, f[0], f[1], f[2], f[3]});
            break;
        case 5:
            ui.addNumEntry(label, cell, f[0], f[1], f[2], f[3]);
            model.push_back({UI_NUM_ENTRY, path, cell, f[0], f[1], f[2], f[3]});
            break;
        case 6:
            ui.addVerticalBargraph(label, cell, f[0], f[1]);
            // Bargraphs take only a range, so the initial value and step are expected to be zero.
            model.push_back({UI_V_BARGRAPH, path, cell, 0, f[0], f[1], 0});
            break;
        case 7:
            ui.addHorizontalBargraph(label, cell, f[0], f[1]);
            model.push_back({UI_H_BARGRAPH, path, cell, 0, f[0], f[1], 0});
            break;
        // This and the next three cases push no record: they must leave the element count as it
        // was.
        case 8: ui.addNumDisplay(label, cell, static_cast<int>(f[0] == f[0] ? 3 : 0)); break;
        case 9: {
            const char* names[] = {label, nullptr};
            ui.addTextDisplay(label, cell, names, f[0], f[1]);
            break;
        }
        case 10: ui.run(); break;
        case 11: ui.declare(cell, label, label); break;
        case 12:
        case 13:
        case 14:
        case 15: {
            if (kind == 12) ui.openFrameBox(label);
            if (kind == 13) ui.openTabBox(label);
            if (kind == 14) ui.openHorizontalBox(label);
            if (kind == 15) ui.openVerticalBox(label);
            // The separator is added even when the new name is empty, so "a" becomes "a/" and the
            // matching close returns to "a".
            if (!model_box.empty()) model_box += '/';
            model_box += model_mangle(label);
            break;
        }
        default: { // closes weigh double, so unbalanced descriptions are common
            ui.closeBox();
            const size_t slash = model_box.rfind('/');
            // Mangled names hold no slash, so a close drops exactly one level. Surplus closes also
            // remove the id, then leave the path empty.
            model_box = slash == std::string::npos ? std::string() : model_box.substr(0, slash);
            break;
        }
        }
        // Compared after every operation, so a mismatch surfaces at the step that caused it.
        check(ui.box_path == model_box, "box path differs from the model");
    }

    // Must precede the loop, which indexes the registry's elements by the model's size.
    check(ui.element_count == static_cast<int32_t>(model.size()), "element count");
    for (size_t i = 0; i < model.size(); ++i) {
        const ControlElement& e = ui.elements[i];
        const ModelRecord& m = model[i];
        check(e.type == m.type, "type");
        // The null test comes first because comparing a std::string with a null pointer is
        // undefined.
        check(e.path != nullptr && m.path == e.path, "path differs from the model");
        check_canonical(e.path);
        check(e.value_ptr == m.cell, "cell");
        // Values must come back exactly as passed, even with min above max: no clamping or
        // reordering is accepted.
        check(same_bits(e.init_value, m.init) && same_bits(e.min, m.min) &&
                  same_bits(e.max, m.max) && same_bits(e.step, m.step),
              "stored values");
    }
    return 0;
}
