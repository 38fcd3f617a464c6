/*
 * Turns the argument vector into an Options value, or into one text saying why it could not.
 * Parsing runs left to right over the defaults: a single-valued option given twice keeps the later
 * value, while properties, faults, intervals and image formats append, and the first mistake ends
 * the parse. Values stay views into argv until a branch has checked them and stores them. Small
 * helpers read whole numbers, format names and milliseconds, and the frame of the rotation is
 * settled last, when the frame count is known.
 */
#include "demo/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "demo/image_source.h"
#include "platform/hal.h"
#include "sim/service.h"

namespace demo {
namespace {

// Takes the whole text or nothing: "12x" is refused because the parse stops at the x, and a number
// too large for long long is refused through ec. "0x1F" gives 31, while a bare "0x" is empty once
// its prefix is gone. Both bounds are inclusive, and *value is written only on success, so callers
// may narrow it to any type that holds their bounds.
bool parseInt(std::string_view text, long long minimum, long long maximum, long long* value) {
    const bool hex = text.rfind("0x", 0) == 0;
    if (hex) text.remove_prefix(2);
    long long parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, hex ? 16 : 10);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || parsed < minimum || parsed > maximum)
        return false;
    *value = parsed;
    return true;
}

// A HAL pixel format by name or number.
std::optional<int> formatNamed(std::string_view name) {
    struct Named {
        const char* name;
        int format;
    };
    static constexpr Named kFormats[] = {
        {"rgba8888", hal::PIXEL_FORMAT_RGBA_8888},
        {"rgbx8888", hal::PIXEL_FORMAT_RGBX_8888},
        {"rgb565", hal::PIXEL_FORMAT_RGB_565},
        {"bgra8888", hal::PIXEL_FORMAT_BGRA_8888},
        {"r8", hal::PIXEL_FORMAT_R_8},
        {"rg88", hal::PIXEL_FORMAT_RG_88},
        {"nv12-gpu", hal::PIXEL_FORMAT_GPU_NV12},
        {"nv12-tiled", hal::PIXEL_FORMAT_GPU_NV12_TILED},
        {"nv21", hal::PIXEL_FORMAT_YCrCb_420_SP},
        {"nv12-encodeable", hal::PIXEL_FORMAT_NV12_ENCODEABLE},
        {"nv12", hal::PIXEL_FORMAT_YCbCr_420_SP},
        {"yv12", hal::PIXEL_FORMAT_YV12},
    };
    // Names are matched exactly, in lower case, before the text is tried as a number.
    for (const auto& entry : kFormats)
        if (name == entry.name) return entry.format;
    long long value = 0;
    // The upper bound is the largest 32-bit int, so the cast loses nothing. A number need not be
    // in the table above, so each caller still checks the result against the formats it accepts.
    if (parseInt(name, 1, 0x7fffffff, &value)) return static_cast<int>(value);
    return std::nullopt;
}

std::optional<std::chrono::microseconds> milliseconds(std::string_view text) {
    char* end = nullptr;
    // strtod needs a terminated string, which a view does not promise.
    const std::string copy(text);
    double ms = std::strtod(copy.c_str(), &end);
    // strtod takes "nan" and "inf", which no comparison below refuses.
    if (end == copy.c_str() || *end != '\0' || !std::isfinite(ms) || ms < 0 || ms > 10000) return std::nullopt;
    // Adding 0.5 rounds to the nearest microsecond, which is enough because negative values are
    // already refused: 1.5 gives 1500, and 0.0006 gives 1 where plain truncation would give 0.
    return std::chrono::microseconds(static_cast<long long>(ms * 1000.0 + 0.5));
}

}  // namespace

// The values in parentheses repeat the initial values in Options by hand, and the format names
// repeat the table in formatNamed, so a change to either must be made here as well.
std::string usage(const char* program) {
    std::string text = "usage: ";
    text += program;
    text += R"( [options]

Runs the sub-driver library on the simulated platform as the host EGL library
does: a window surface (compositor), a recordable surface (video encoder) and
images sampled by the simulated GPU, frame after frame. Every frame the
consumers received is checked against a model of the scene.

Options:
  --size WxH             frame size (1280x720)
  --frames N             frames per surface (60)
  --surfaces LIST        any of window,record,images (all three)
  --format NAME          window surface format: rgba8888, rgbx8888, rgb565 (rgba8888)
  --image-formats LIST   image buffer formats by name or number (every one the library takes):
                         rgba8888 rgbx8888 rgb565 bgra8888 r8 rg88 nv12-gpu nv12-tiled
                         nv21 nv12-encodeable nv12 yv12
  --gpu-id N             GPU id the memory service reports (225); above 203 the
                         recording converts by copybit, else on the CPU
  --property NAME=VALUE  a system property, repeatable (debug.egl.swapinterval,
                         debug.egl.swapintervaldelay, debug.egl.recordable.rgba8888;
                         debug.egl.swaprect.damage=1: the partial-update copy
                         carries over only what each buffer missed)
  --trace-mask N         the logging service's debug mask; 8 turns trace lines on (0)
  --gpu-time MS          simulated GPU time per frame (2)
  --render-time MS       host render time per frame (1)
  --fail SERVICE:N       the service fails on its Nth call of the run, repeatable;
                         --fail list prints the services
  --rotate-at N|never    from frame N the window's transform hint turns a quarter
                         (90 degrees) and the host renders pre-rotated (half-way)
  --interval F:V         swap interval V from frame F, repeatable
  --contact N            frames on the contact sheet (12)
  --out DIR              output folder (demo-out)
  --library PATH         the library to load (the host build's)
  --armhf                run the armhf build of the demo under qemu-arm instead
  --verbose              the library's log lines on the terminal too
  --help                 this text

Outputs in DIR (those of an earlier run are removed first):
window-first.png, window-last.png, window-contact.png, window-wrong.png (the
first wrong frame: expected, received, difference), images.png, record.y4m,
trace.json, logcat.txt, summary.txt, summary.json.

Exit status: 0 when every frame was right, nothing leaked and the library
reported no failure; 1 a frame was wrong; 2 the platform found a leak or a
broken contract; 3 the library reported a failure; 4 the library could not be
loaded or started; 5 an output could not be written; 64 a mistake on the
command line.
)";
    return text;
}

// On success *error is left as it was. --help does not end the parse, so a mistake elsewhere on
// the line is still reported instead of the help.
std::optional<Options> parseOptions(int argc, char** argv, std::string* error) {
    Options options;
    // Sets the reason and yields the empty result in one expression, so that a branch can return
    // it directly.
    auto fail = [&](const std::string& text) -> std::optional<Options> {
        *error = text;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            // "--size=640x480" becomes the option "--size" with the value "640x480". --property is
            // left whole because its own value holds an equals sign; its branch below takes it
            // apart.
            if (auto eq = arg.find('='); eq != std::string_view::npos && arg.substr(0, eq) != "--property") {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        // Gives the value attached with an equals sign, else takes the following argument and
        // moves i past it, so a branch must call it once at most. An attached value may be empty:
        // "--out=" yields an empty view, not the next argument, and the branch then refuses it.
        auto next = [&]() -> std::optional<std::string_view> {
            if (hasValue) return value;
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
        } else if (arg == "--armhf") {
            options.armhf = true;
        } else if (arg == "--size") {
            auto v = next();
            if (!v) return fail("--size needs WxH");
            // The split is at the first x, so "640x480" gives 640 and 480, and a width cannot be
            // written in hex.
            auto x = v->find('x');
            long long w = 0, h = 0;
            if (x == std::string_view::npos || !parseInt(v->substr(0, x), 2, 4096, &w) ||
                !parseInt(v->substr(x + 1), 2, 4096, &h))
                return fail("--size: \"" + std::string(*v) + "\" is not WxH with sides of 2 to 4096");
            options.width = static_cast<int>(w);
            options.height = static_cast<int>(h);
        } else if (arg == "--frames") {
            auto v = next();
            long long n = 0;
            if (!v || !parseInt(*v, 1, 100000, &n)) return fail("--frames needs a number of 1 to 100000");
            options.frames = static_cast<int>(n);
        } else if (arg == "--surfaces") {
            auto v = next();
            if (!v || v->empty()) return fail("--surfaces needs at least one of window, record, images");
            // The defaults have all three on; they are cleared so that the list names exactly what
            // runs.
            options.windowSurface = options.recordSurface = options.images = false;
            std::string_view list = *v;
            while (!list.empty()) {
                auto comma = list.find(',');
                // With no comma left, the count is npos and the item is the rest of the list.
                // "window,images" gives "window", then "images"; a trailing comma leaves an empty
                // rest and ends the loop, but an empty item before a comma is refused as unknown.
                std::string_view item = list.substr(0, comma);
                if (item == "window")
                    options.windowSurface = true;
                else if (item == "record")
                    options.recordSurface = true;
                else if (item == "images")
                    options.images = true;
                else
                    return fail("--surfaces: unknown \"" + std::string(item) + "\" (window, record, images)");
                list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
            }
            if (!options.windowSurface && !options.recordSurface && !options.images)
                return fail("--surfaces needs at least one of window, record, images");
        } else if (arg == "--format") {
            auto v = next();
            auto format = v ? formatNamed(*v) : std::nullopt;
            // formatNamed knows more formats than a window surface may have, and passes plain
            // numbers through, so the three allowed ones are checked here.
            if (!format || (*format != hal::PIXEL_FORMAT_RGBA_8888 && *format != hal::PIXEL_FORMAT_RGBX_8888 &&
                            *format != hal::PIXEL_FORMAT_RGB_565))
                return fail("--format: a window surface is rgba8888, rgbx8888 or rgb565");
            options.windowFormat = *format;
        } else if (arg == "--image-formats") {
            auto v = next();
            if (!v || v->empty()) return fail("--image-formats needs a list");
            std::string_view list = *v;
            while (!list.empty()) {
                auto comma = list.find(',');
                std::string_view item = list.substr(0, comma);
                auto format = formatNamed(item);
                const std::vector<int>& known = imageFormats();
                // The check against imageFormats() matters most for numbers, which formatNamed
                // does not compare with its table.
                if (!format || std::find(known.begin(), known.end(), *format) == known.end())
                    return fail("--image-formats: \"" + std::string(item) +
                                "\" is no format an image is made from (--help lists them)");
                // The order given is kept and duplicates stay. The vector is empty until the first
                // item arrives, and an empty one stands for every format.
                options.imageFormats.push_back(*format);
                list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
            }
        } else if (arg == "--gpu-id") {
            auto v = next();
            long long n = 0;
            // The bound is the largest 32-bit unsigned value, so the cast below keeps the number
            // whole.
            if (!v || !parseInt(*v, 0, 0xffffffffll, &n)) return fail("--gpu-id needs a number");
            options.gpuId = static_cast<unsigned>(n);
        } else if (arg == "--property" || arg.rfind("--property=", 0) == 0) {
            std::string_view assignment;
            // "--property" is 10 characters long, so index 10 is the equals sign of the attached
            // form and the assignment starts at 11. "--property=debug.egl.swapinterval=0" leaves
            // "debug.egl.swapinterval=0".
            if (arg.size() > 10 && arg[10] == '=') {
                assignment = arg.substr(11);
            } else {
                auto v = next();
                if (!v) return fail("--property needs NAME=VALUE");
                assignment = *v;
            }
            // The first equals sign ends the name, so the value may hold more of them or be empty;
            // an empty name is refused.
            auto eq = assignment.find('=');
            if (eq == std::string_view::npos || eq == 0) return fail("--property needs NAME=VALUE");
            options.properties.emplace_back(std::string(assignment.substr(0, eq)),
                                            std::string(assignment.substr(eq + 1)));
        } else if (arg == "--trace-mask") {
            auto v = next();
            long long n = 0;
            if (!v || !parseInt(*v, 0, 0xffffffffll, &n)) return fail("--trace-mask needs a number");
            options.traceMask = static_cast<unsigned>(n);
        } else if (arg == "--gpu-time" || arg == "--render-time") {
            auto v = next();
            // Both time options share this branch, and the conditional further down picks the
            // field that is assigned.
            auto time = v ? milliseconds(*v) : std::nullopt;
            if (!time) return fail(std::string(arg) + " needs milliseconds (0 to 10000)");
            (arg == "--gpu-time" ? options.gpuTime : options.renderTime) = *time;
        } else if (arg == "--fail") {
            auto v = next();
            if (!v) return fail("--fail needs SERVICE:N");
            if (*v == "list") {
                // The listing travels through the error path. main recognises it by the
                // "services:" at its start, prints it on the standard output and exits without
                // failure, so this prefix must stay the same in both places.
                std::string names = "services:";
                for (sim::Service service : sim::allServices()) names += std::string("\n  ") + service.name();
                return fail(names);
            }
            // The last colon separates the count, so a service name may hold colons itself.
            auto colon = v->rfind(':');
            long long n = 0;
            if (colon == std::string_view::npos || !parseInt(v->substr(colon + 1), 1, 1000000, &n))
                return fail("--fail needs SERVICE:N with N of 1 or more");
            std::string service(v->substr(0, colon));
            try {
                // Called only for the exception it throws on an unknown name, so that a misspelt
                // service is refused here, before the run starts; the result is dropped.
                static_cast<void>(sim::serviceNamed(service));
            } catch (const sim::UnknownService& unknown) {
                // The platform's message names its own lookup; a person needs the option.
                std::string why = unknown.what();
                // Only the part from "; near names:" on is kept from the exception's text. If its
                // wording changes, the plain message below is used instead.
                if (const size_t near = why.find("; near names:"); near != std::string::npos)
                    return fail("--fail: no service is named \"" + service + "\"" + why.substr(near) +
                                "; --fail list names them all");
                return fail("--fail: no service is named \"" + service + "\"; --fail list names them all");
            }
            options.faults.push_back({service, static_cast<unsigned>(n)});
        } else if (arg == "--rotate-at") {
            auto v = next();
            long long n = 0;
            if (v && *v == "never") {
                // Frame numbers start at 0, so the negative values kNever and kHalfWay cannot be
                // mistaken for one.
                options.rotateAt = Options::kNever;
            } else if (!v || !parseInt(*v, 0, 100000, &n)) {
                return fail("--rotate-at needs a frame number or never");
            } else {
                options.rotateAt = static_cast<int>(n);
            }
        } else if (arg == "--interval") {
            auto v = next();
            // A missing value is turned into npos, which the test below checks first, so v is not
            // dereferenced when it is empty. "30:0" means interval 0 from frame 30, and the
            // interval may be negative.
            auto colon = v ? v->find(':') : std::string_view::npos;
            long long f = 0, interval = 0;
            if (colon == std::string_view::npos || !parseInt(v->substr(0, colon), 0, 100000, &f) ||
                !parseInt(v->substr(colon + 1), -100, 100, &interval))
                return fail("--interval needs FRAME:INTERVAL");
            options.intervals.push_back({static_cast<int>(f), static_cast<int>(interval)});
        } else if (arg == "--contact") {
            auto v = next();
            long long n = 0;
            if (!v || !parseInt(*v, 1, 64, &n)) return fail("--contact needs 1 to 64");
            options.contactFrames = static_cast<int>(n);
        } else if (arg == "--out") {
            auto v = next();
            if (!v || v->empty()) return fail("--out needs a folder");
            options.outputFolder = std::string(*v);
        } else if (arg == "--library") {
            auto v = next();
            // An empty path is refused because an empty library in Options stands for the host
            // build's own.
            if (!v || v->empty()) return fail("--library needs a path");
            options.library = std::string(*v);
        } else {
            // No value has been taken in this branch, so argv[i] is still the argument as typed,
            // with any part after an equals sign.
            return fail("unknown option \"" + std::string(argv[i]) + "\" (--help lists them)");
        }
    }
    // This waits until the loop is over because --frames may follow anywhere on the line. The
    // default of 60 frames gives 30, and a single frame gives 0.
    if (options.rotateAt == Options::kHalfWay) options.rotateAt = options.frames / 2;
    return options;
}

}  // namespace demo
