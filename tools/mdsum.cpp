// mdsum: prints or checks MD2, MD4 and MD5 digests of files, in the formats
// and with the options of coreutils' md5sum, through the CryptoAPI service
// or through a digest plug-in as a host drives it.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/Console.h"
#include "tools/Options.h"
#include "tools/Run.h"
#include "tools/Process.h"
#include "tools/Terminal.h"

int main(int argc, char** argv)
{
    // The name as invoked, for the messages below; found without allocating.
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
#ifdef _WIN32
    if (const char* slash = std::strrchr(program, '\\'); slash != nullptr)
        program = slash + 1;
#endif
    if (const char* slash = std::strrchr(program, '/'); slash != nullptr)
        program = slash + 1;
    if (*program == '\0')
        program = "mdsum";
    // Nothing thrown (out of memory while parsing, say) ends mdsum unexplained.
    try {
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
        std::fputs(program, stderr);  // fixed texts: memory is short
        std::fputs(": memory exhausted\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", program);
    }
    return 2;
}
