/*
 * Points the shared log manager at a fresh scratch folder, reads its current file back on request
 * and finally removes the folder.
 */
#include "support/LogCapture.h"

#include "platform/C_LogManager.h"
#include "support/ServerProcess.h"

LogCapture::LogCapture() : folder(ServerProcess::ScratchFolder("log")) {
    C_LogManager::GetInstance()->InitLog(folder + "/", "10 M");
}

LogCapture::~LogCapture() { ServerProcess::RemoveFolder(folder); }

std::string LogCapture::Text() const {
    return ServerProcess::ReadFile(C_LogManager::GetInstance()->CurrentFile());
}
