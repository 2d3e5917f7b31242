// Checks the float WAV that a test patch recorded in real Pd against the
// samples that the delay line and the crossfade must give, channel by channel,
// bit for bit. The expectations are computed here from the closed forms and the
// block schedule of Pd; nothing of the external is linked in.
//
//   wavcheck CASEFILE DIR
//
// CASEFILE lines (blank lines and "#" comments ignored):
//   wav NAME                 the file in DIR to read
//   frames N                 the number of frames it must hold
//   ch C MODEL key=value...  what channel C must hold
// Models:
//   echo    delay=D fb=F [at=A]   an impulse entered at sample A (default 0) into a
//                                 box with mix 1: sample A+D holds 1, and each echo
//                                 follows the one before by D+1 samples, its value
//                                 the one before times F (rounded to float); else 0
//   equal   other=C               the same samples as channel C
//   nonzero min=K                 at least K non-zero samples (guards an input)
//   zero                          every sample 0 (a channel that must not be there,
//                                 a box that must read no input)
//   xfade   input=C delay=D n=N fade=F record=R events=T:V,...
//           the output of a box fed channel C, mix 1, fb 0, delay D, running in
//           blocks of N samples with a crossfade of F blocks; the recording started
//           at logical time R (samples), and "active V" reached the box at logical
//           time T. The recording must start with the box's first block. A switch
//           of regime starts a fade, or turns one under way around; the same
//           regime again changes nothing. An event T:V:L came while the box's
//           fade was L blocks long in place of F (before DSP gave it its length).
//           resize=S:N2:F2  from sample S on, blocks of N2 and fades of F2 blocks
//                           (a DSP restart after a block size change)
//   line    input=C gate=G burst=nan|huge kept=K mix=M delay=D fb=F
//           the output of a box with a constant mix and delay, fed channel C
//           except where channel G is not 0: there a NaN (burst=nan) or C's
//           sample plus 2^120 (burst=huge). The recurrence one sample at a time
//           from the recording's first sample, a value that is not finite
//           written into the line as 0. Channel K is that spoilt input as
//           [tabwrite~] recorded it: whether this Pd keeps such a value or
//           stores 0 (it depends on the release, the precision and the
//           processor), which holds for the outputs of the same kind.
//   steady  input=C mix=M delay=D fb=F
//           the output of a box with a constant mix, delay and fb fed channel C:
//           the same recurrence from the recording's first sample, without a burst
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Wav {
    int channels = 0;
    std::vector<std::vector<float>> data; // [channel][frame]
};

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

bool read_wav(const std::string& file, Wav& wav, std::string& why) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = "cannot open " + file;
        return false;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        why = file + " is not a RIFF WAVE file";
        return false;
    }
    bool have_fmt = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        const size_t size = le32(chunk + 4);
        const unsigned char* body = chunk + 8;
        if (pos + 8 + size > bytes.size()) {
            why = file + ": truncated chunk";
            return false;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            uint16_t format = le16(body);
            if (format == 0xFFFE && size >= 40) format = le16(body + 24); // extensible
            wav.channels = le16(body + 2);
            const int bits = le16(body + 14);
            if (format != 3 || bits != 32 || wav.channels < 1) {
                why = file + ": not 32-bit float samples";
                return false;
            }
            have_fmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt) {
                why = file + ": data before fmt";
                return false;
            }
            const size_t frames = size / (4u * static_cast<size_t>(wav.channels));
            wav.data.assign(static_cast<size_t>(wav.channels), std::vector<float>(frames));
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < wav.channels; ++c) {
                    const uint32_t bits = le32(body + 4 * (f * wav.channels + c));
                    std::memcpy(&wav.data[c][f], &bits, 4);
                }
            return true;
        }
        pos += 8 + size + (size & 1);
    }
    why = file + ": no data chunk";
    return false;
}

using Params = std::map<std::string, std::string>;

struct Failure {
    std::string what;
};

const std::string& param(const Params& p, const std::string& key) {
    auto it = p.find(key);
    if (it == p.end()) throw Failure{"missing parameter " + key};
    return it->second;
}

double number(const Params& p, const std::string& key) {
    const std::string& text = param(p, key);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end) throw Failure{"bad number " + key + "=" + text};
    return v;
}

long integer(const Params& p, const std::string& key) {
    const double v = number(p, key);
    if (v != std::floor(v)) throw Failure{"not an integer: " + key};
    return static_cast<long>(v);
}

// Real Pd's [tabwrite~] keeps only values of moderate size; the cases must
// stay inside that range so that what was recorded is what was computed.
void check_storable(float v) {
    const float a = std::fabs(v);
    if (v != 0.0f && !(a >= 0x1p-60f && a <= 0x1p60f))
        throw Failure{"expected value outside what [tabwrite~] stores"};
}

std::vector<float> echo(const Params& p, size_t frames) {
    const long delay = integer(p, "delay");
    const float fb = static_cast<float>(number(p, "fb"));
    const long at = p.count("at") ? integer(p, "at") : 0;
    std::vector<float> y(frames, 0.0f);
    float value = 1.0f;
    for (long pos = at + delay; pos >= 0 && static_cast<size_t>(pos) < frames; pos += delay + 1) {
        check_storable(value);
        y[static_cast<size_t>(pos)] = value;
        value = static_cast<float>(static_cast<double>(fb) * value);
        if (value == 0.0f) break;
    }
    return y;
}

// The index of the first block of a [block~ n] context computed at or after
// the 64-sample tick that delivers a message sent at logical time t.
long block_of(long t, long n) {
    const long tick = t / 64; // t >= 0
    const long period = n / 64;
    return (tick + period - 1) / period;
}

std::vector<float> xfade(const Params& p, const Wav& wav, size_t frames) {
    const long input = integer(p, "input");
    const long delay = integer(p, "delay");
    const long n = integer(p, "n");
    const long fade = integer(p, "fade");
    const long record = integer(p, "record");
    if (input < 0 || input >= wav.channels) throw Failure{"no such input channel"};
    // resize=S:N2:F2: from sample S of the recording on, the box runs in blocks of
    // N2 samples with a crossfade of F2 blocks (a new DSP chain, the fade under
    // way kept).
    long resize_at = static_cast<long>(frames), n2 = n, fade2 = fade;
    if (p.count("resize")) {
        std::stringstream spec(param(p, "resize"));
        char c1 = 0, c2 = 0;
        if (!(spec >> resize_at >> c1 >> n2 >> c2 >> fade2) || c1 != ':' || c2 != ':')
            throw Failure{"bad resize " + param(p, "resize")};
    }
    const long total = static_cast<long>(frames);
    if (n < 64 || n % 64 || n2 < 64 || n2 % 64 || resize_at < 0 || resize_at > total ||
        resize_at % n || (total - resize_at) % n2)
        throw Failure{"the block sizes must be multiples of 64 that tile the frames"};
    // Both read through the multimap's iterators below, unseen by cppcheck.
    struct Event {
        // cppcheck-suppress unusedStructMember
        int active;
        // cppcheck-suppress unusedStructMember
        long length;
    };
    std::multimap<long, Event> events; // block index from the recording start -> event
    std::stringstream list(param(p, "events"));
    std::string item;
    while (std::getline(list, item, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) throw Failure{"bad event " + item};
        const size_t second = item.find(':', colon + 1);
        const long t = std::stol(item.substr(0, colon));
        const int v = std::stoi(item.substr(colon + 1, second - colon - 1));
        const long length = second == std::string::npos ? fade : std::stol(item.substr(second + 1));
        const long block = block_of(t, n) - block_of(record, n);
        if (block * n >= resize_at) throw Failure{"events after a resize are not modelled"};
        events.emplace(block, Event{v, length});
    }
    const std::vector<float>& x = wav.data[static_cast<size_t>(input)];
    std::vector<float> history; // the input samples the processor has seen, in order
    auto processed = [&](size_t i) {
        history.push_back(x[i]);
        const long back = static_cast<long>(history.size()) - 1 - delay;
        return back >= 0 ? history[static_cast<size_t>(back)] : 0.0f;
    };
    std::vector<float> y(frames, 0.0f);
    int active = 1;
    long fade_left = 0;
    long b = 0;
    for (long first_sample = 0; first_sample < total; ++b) {
        const bool resized = first_sample >= resize_at;
        const long size = resized ? n2 : n;
        const long length = resized ? fade2 : fade;
        auto range = events.equal_range(b);
        for (auto it = range.first; it != range.second; ++it) {
            const int v = it->second.active;
            const long l = it->second.length;
            if ((v == 0) != (active == 0))
                fade_left = fade_left <= 0 ? l : l - std::min(fade_left, l);
            active = v;
        }
        const size_t first = static_cast<size_t>(first_sample);
        first_sample += size;
        // A chain without fade blocks ends a fade at once; one with fewer than
        // are left holds the gain at 1 until the ramp comes down to it.
        if (length <= 0) fade_left = 0;
        if (fade_left > 0) {
            const double per_block = 1.0 / static_cast<double>(length);
            const float g0 = static_cast<float>(static_cast<double>(fade_left) * per_block);
            const float step = static_cast<float>(per_block / static_cast<double>(size));
            --fade_left;
            for (long i = 0; i < size; ++i) {
                const double w = processed(first + static_cast<size_t>(i));
                const double g =
                    std::min(1.0, static_cast<double>(g0) - static_cast<double>(i) * step);
                y[first + static_cast<size_t>(i)] =
                    static_cast<float>(active ? (1.0 - g) * w : g * w);
            }
        } else if (active) {
            for (long i = 0; i < size; ++i)
                y[first + static_cast<size_t>(i)] = processed(first + static_cast<size_t>(i));
        }
        // steady bypass: silence, and the processor does not run
    }
    for (float v : y) check_storable(v);
    return y;
}

bool same(float a, float b);

// The box one sample at a time with a constant mix, delay and fb, fed input(i):
// the line takes input + fb x the value read one sample earlier, a value that
// is not finite written as 0, and is read the delay behind.
template <typename Input>
std::vector<float> recurrence(size_t frames, Input input, double mix, long delay, double fb) {
    std::vector<float> ring(65536, 0.0f);
    float read = 0.0f;
    std::vector<float> y(frames);
    for (size_t i = 0; i < frames; ++i) {
        const float xi = input(i);
        const float w = static_cast<float>(xi + fb * read);
        ring[i & 0xFFFF] = std::isfinite(w) ? w : 0.0f;
        read = ring[(i - static_cast<size_t>(delay)) & 0xFFFF];
        y[i] = static_cast<float>(xi * (1.0 - mix) + read * mix);
    }
    return y;
}

std::vector<float> line_model(const Params& p, const Wav& wav, size_t frames) {
    const long input = integer(p, "input");
    const long gate = integer(p, "gate");
    const long kept = integer(p, "kept");
    const std::string& burst = param(p, "burst");
    const double mix = static_cast<float>(number(p, "mix"));
    const long delay = integer(p, "delay");
    const double fb = static_cast<float>(number(p, "fb"));
    for (long c : {input, gate, kept})
        if (c < 0 || c >= wav.channels) throw Failure{"no such channel"};
    if (burst != "nan" && burst != "huge") throw Failure{"burst is nan or huge"};
    if (delay < 0 || delay > 65535) throw Failure{"delay is 0 to 65535"};
    const std::vector<float>& x = wav.data[static_cast<size_t>(input)];
    const std::vector<float>& g = wav.data[static_cast<size_t>(gate)];
    const std::vector<float>& recorded = wav.data[static_cast<size_t>(kept)];
    auto spoilt = [&](size_t i) { return burst == "nan" ? NAN : x[i] + 0x1p120f; };
    // Outputs of the spoilt kind: NaN, or beyond 2^64.
    auto of_that_kind = [&](float v) {
        return burst == "nan" ? std::isnan(v) : std::fabs(v) >= 0x1p64f;
    };
    int keeps = -1;
    for (size_t i = 0; i < frames && keeps < 0; ++i) {
        if (g[i] == 0.0f) continue;
        if (same(recorded[i], spoilt(i)))
            keeps = 1;
        else if (recorded[i] == 0.0f)
            keeps = 0;
        else
            throw Failure{"the spoilt input was recorded as neither itself nor 0"};
    }
    if (keeps < 0) throw Failure{"the gate is never open"};
    std::vector<float> y = recurrence(
        frames, [&](size_t i) { return g[i] != 0.0f ? spoilt(i) : x[i]; }, mix, delay, fb);
    for (float& out : y)
        if (of_that_kind(out) && !keeps) out = 0.0f;
    return y;
}

std::vector<float> steady(const Params& p, const Wav& wav, size_t frames) {
    const long input = integer(p, "input");
    const double mix = static_cast<float>(number(p, "mix"));
    const long delay = integer(p, "delay");
    const double fb = static_cast<float>(number(p, "fb"));
    if (input < 0 || input >= wav.channels) throw Failure{"no such channel"};
    if (delay < 0 || delay > 65535) throw Failure{"delay is 0 to 65535"};
    const std::vector<float>& x = wav.data[static_cast<size_t>(input)];
    return recurrence(
        frames, [&](size_t i) { return x[i]; }, mix, delay, fb);
}

bool same(float a, float b) {
    uint32_t ba, bb;
    std::memcpy(&ba, &a, 4);
    std::memcpy(&bb, &b, 4);
    // Neither the sign of a zero nor the bits of a NaN are modelled.
    return ba == bb || (a == 0.0f && b == 0.0f) || (std::isnan(a) && std::isnan(b));
}

// Compares one channel; prints the first mismatches. Returns true when equal.
bool compare(const std::string& label, const std::vector<float>& got,
             const std::vector<float>& want) {
    size_t bad = 0, nonzero = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] != 0.0f) ++nonzero;
        if (same(got[i], want[i])) continue;
        if (bad < 8)
            std::printf("  %s: sample %zu is %.9g, expected %.9g\n", label.c_str(), i,
                        static_cast<double>(got[i]), static_cast<double>(want[i]));
        ++bad;
    }
    if (nonzero == 0) {
        std::printf("FAIL %s: the expectation is all zeros, which proves nothing\n", label.c_str());
        return false;
    }
    if (bad) {
        std::printf("FAIL %s: %zu of %zu samples differ\n", label.c_str(), bad, want.size());
        return false;
    }
    std::printf("ok   %s: %zu samples exact, %zu non-zero\n", label.c_str(), want.size(), nonzero);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        (void)std::fprintf(stderr, "usage: wavcheck CASEFILE DIR\n");
        return 2;
    }
    std::ifstream cases(argv[1]);
    if (!cases) {
        (void)std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    Wav wav;
    bool loaded = false, all_ok = true;
    size_t frames = 0;
    int checked = 0;
    std::string line;
    int line_no = 0;
    while (std::getline(cases, line)) {
        ++line_no;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword)) continue;
        try {
            if (keyword == "wav") {
                std::string name, why;
                words >> name;
                if (!read_wav(std::string(argv[2]) + "/" + name, wav, why)) throw Failure{why};
                loaded = true;
            } else if (keyword == "frames") {
                words >> frames;
                if (!loaded) throw Failure{"frames before wav"};
                if (wav.data[0].size() != frames)
                    throw Failure{"the file holds " + std::to_string(wav.data[0].size()) +
                                  " frames, expected " + std::to_string(frames)};
            } else if (keyword == "ch") {
                int channel = -1;
                std::string model, word;
                words >> channel >> model;
                if (!loaded || !frames) throw Failure{"ch before wav and frames"};
                if (channel < 0 || channel >= wav.channels) throw Failure{"no such channel"};
                Params p;
                std::string label = "ch " + std::to_string(channel) + " " + model;
                while (words >> word) {
                    const size_t eq = word.find('=');
                    if (eq == std::string::npos) throw Failure{"bad parameter " + word};
                    p[word.substr(0, eq)] = word.substr(eq + 1);
                    label += " " + word;
                }
                const std::vector<float>& got = wav.data[static_cast<size_t>(channel)];
                bool ok;
                if (model == "echo") {
                    ok = compare(label, got, echo(p, frames));
                } else if (model == "equal") {
                    const long other = integer(p, "other");
                    if (other < 0 || other >= wav.channels) throw Failure{"no such channel"};
                    ok = compare(label, got, wav.data[static_cast<size_t>(other)]);
                } else if (model == "nonzero") {
                    size_t count = 0;
                    for (float v : got) count += v != 0.0f;
                    ok = count >= static_cast<size_t>(integer(p, "min"));
                    std::printf("%s %s: %zu non-zero samples\n", ok ? "ok  " : "FAIL",
                                label.c_str(), count);
                } else if (model == "zero") {
                    size_t count = 0;
                    for (float v : got) count += v != 0.0f; // a NaN is not silence either
                    ok = count == 0;
                    std::printf("%s %s: %zu non-zero samples\n", ok ? "ok  " : "FAIL",
                                label.c_str(), count);
                } else if (model == "xfade") {
                    ok = compare(label, got, xfade(p, wav, frames));
                } else if (model == "line") {
                    ok = compare(label, got, line_model(p, wav, frames));
                } else if (model == "steady") {
                    ok = compare(label, got, steady(p, wav, frames));
                } else {
                    throw Failure{"unknown model " + model};
                }
                all_ok = all_ok && ok;
                ++checked;
            } else {
                throw Failure{"unknown keyword " + keyword};
            }
        } catch (const Failure& f) {
            std::printf("FAIL %s:%d: %s\n", argv[1], line_no, f.what.c_str());
            return 1;
        } catch (const std::exception& e) {
            std::printf("FAIL %s:%d: %s\n", argv[1], line_no, e.what());
            return 1;
        }
    }
    if (!checked) {
        std::printf("FAIL %s: no channel checked\n", argv[1]);
        return 1;
    }
    if (loaded && checked < wav.channels)
        std::printf("note: %d of %d channels checked\n", checked, wav.channels);
    return all_ok ? 0 : 1;
}
