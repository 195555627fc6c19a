#pragma once
// A problem found by any stage (reader, geometry, renderer, runtime) and where it goes.
// Stages report into a sink; the viewer turns what arrives into console entries.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vistaro::vrml {

struct Diagnostic {
    enum class Severity : std::uint8_t { Error, Warning };
    std::string file; // URL or path of the file the problem is in
    std::uint32_t line = 0, column = 0; // 1-based; 0 when not tied to a position
    Severity severity = Severity::Error;
    std::string message;

    bool isError() const { return severity == Severity::Error; }
    std::string position() const;  // "line:column: message"
    // "file:line:column: error: message"; the message alone when tied to no file or line
    std::string toString() const;
};

// Problems are rare next to the work that finds them: a virtual call each costs nothing.
class DiagnosticSink {
public:
    virtual void report(Diagnostic d) = 0;
    void warning(std::string message);
    void error(std::string message);

protected:
    ~DiagnosticSink() = default;
};

// Keeps what it is told, in order (tests, tools, builds whose problems are replayed).
class DiagnosticList final : public DiagnosticSink {
public:
    std::vector<Diagnostic> items;

    void report(Diagnostic d) override { items.push_back(std::move(d)); }
    std::vector<std::string> messages() const;
    bool empty() const { return items.empty(); }
    std::size_t size() const { return items.size(); }
};

// Gives problems that say nothing of where they are the position of the node they came
// from, so that builders need not know files or lines.
class DiagnosticAt final : public DiagnosticSink {
public:
    DiagnosticAt(DiagnosticSink &out, std::string_view file, std::uint32_t line = 0, std::uint32_t column = 0)
        : out_(out), file_(file), line_(line), column_(column) {}
    void report(Diagnostic d) override;

private:
    DiagnosticSink &out_;
    std::string_view file_;
    std::uint32_t line_, column_;
};

// Drops everything: for callers that have no one to tell (counting, fuzzing).
DiagnosticSink &ignoredDiagnostics();

} // namespace vistaro::vrml
