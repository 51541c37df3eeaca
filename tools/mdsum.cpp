// mdsum: prints or checks MD2, MD4 and MD5 digests of files, in the formats
// and with the options of coreutils' md5sum, through the CryptoAPI service
// or through a digest plug-in as a host drives it.
#include <clocale>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/Console.h"
#include "tools/Options.h"
#include "tools/Process.h"
#include "tools/Run.h"
#include "tools/Terminal.h"

namespace {

// The name main's own messages give mdsum: the one every message gives it,
// or "mdsum" while that is not known (memory ran out first).
const char* Shown(const std::string& program)
{
    return program.empty() ? "mdsum" : program.c_str();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string program;  // for the messages below
    // Nothing thrown (out of memory while parsing, say) ends mdsum unexplained.
    try {
        program = mdsum::ProgramName(argc > 0 ? argv[0] : nullptr);
        const mdsum::sys::StandardStreams streams = mdsum::sys::ReserveStandardStreams();
        std::setlocale(LC_ALL, "");  // names in messages are quoted as the locale prints them
        // Arguments in UTF-8 on every system, as names are written and read.
        std::vector<std::string> arguments = mdsum::sys::Arguments(argc, argv);
        std::vector<char*> args;
        for (std::string& argument : arguments)
            args.push_back(argument.data());
        args.push_back(nullptr);
        mdsum::Options options;
        if (const int exitNow = mdsum::ParseOptions(static_cast<int>(arguments.size()), args.data(), options);
            exitNow >= 0)
            return exitNow;
        if (!options.exitText.empty())
            return mdsum::WriteOutNow(options.program, options.exitText, streams.outClosed) ? 0 : 1;
        return mdsum::Run(std::move(options), streams);
    } catch (const std::bad_alloc&) {
        std::fputs(Shown(program), stderr);  // fixed texts: memory is short
        std::fputs(": memory exhausted\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", Shown(program), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", Shown(program));
    }
    return 2;
}
