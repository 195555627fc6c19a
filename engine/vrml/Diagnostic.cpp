#include "Diagnostic.h"

namespace vistaro::vrml {

std::string Diagnostic::position() const
{
    return std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

std::string Diagnostic::toString() const
{
    if (file.empty() && line == 0) return message;
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
           (isError() ? "error: " : "warning: ") + message;
}

void DiagnosticSink::warning(std::string message)
{
    report({{}, 0, 0, Diagnostic::Severity::Warning, std::move(message)});
}

void DiagnosticSink::error(std::string message) { report({{}, 0, 0, Diagnostic::Severity::Error, std::move(message)}); }

std::vector<std::string> DiagnosticList::messages() const
{
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const Diagnostic &d : items) out.push_back(d.message);
    return out;
}

void DiagnosticAt::report(Diagnostic d)
{
    if (d.file.empty() && d.line == 0) {
        d.file = file_;
        d.line = line_;
        d.column = column_;
    }
    out_.report(std::move(d));
}

DiagnosticSink &ignoredDiagnostics()
{
    struct Ignored final : DiagnosticSink {
        void report(Diagnostic) override {}
    };
    static Ignored sink;
    return sink;
}

} // namespace vistaro::vrml
