// The mailer program: start-up rules, the log window and the run, and the program's exit
// status (0 when the message was accepted, 1 otherwise).
#pragma once

#include <string>

namespace sentorix
{

class CRelvexApp
{
public:
    CRelvexApp();

    // Runs the program with the process's arguments; returns the exit status.
    int exec(int& argc, char** argv);

    const std::string& dataFolder() const { return m_dataFolder; }

private:
    std::string m_dataFolder;
};

// The log window and the run in `dataFolder`, in an application that is already set up: the
// window shows, the run goes on in its own thread while the window stays responsive, and the
// window closes by itself as closesAfterRun() says. Returns the exit status (0 when the
// message was accepted, 1 otherwise) once the window has closed and the run has returned.
int runLogWindow(const std::string& dataFolder, bool testRun, bool headless);

} // namespace sentorix
