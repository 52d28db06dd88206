// A block program file as the block editor opens it. What the reader accepts must survive its own writer:
// reading the written text again gives the same program.
#include "fuzz_input.h"

#include "kestrix_gui_core/models/blocks/program.h"

#include <cstdlib>
#include <exception>

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QString text = fuzz::textOf(data, size);
    std::optional<Program> program;
    try {
        program = Program::deserialize(text);
    } catch (const std::exception &) {
        // A refused file is a normal outcome; only crashes, undefined behaviour and lost values are findings.
        return 0;
    }
    try {
        if (!(Program::deserialize(program->serialize()) == *program)) {
            std::abort();
        }
    } catch (const std::exception &) {
        std::abort();
    }
    return 0;
}
