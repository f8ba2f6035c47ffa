#include "platform/C_LogManager.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/SimpleFileChannel.h>

#include <cstdarg>
#include <cstdio>

#include "platform/C_Platform.h"
#include "platform/C_SingletonHolder.h"

namespace {
const char* const kLoggerName = "ZORLogger";
}

std::string C_LogManager::EscapeControls(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            escaped.push_back(c);
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            escaped += "\\x";
            escaped.push_back(kHex[byte >> 4]);
            escaped.push_back(kHex[byte & 0x0F]);
        }
    }
    return escaped;
}

C_LogManager* C_LogManager::GetInstance() {
    static C_SingletonHolder<C_LogManager> holder(new C_LogManager());
    return holder.Get();
}

void C_LogManager::StayQuietForTasks() {
    stayForTasks = true;
    initialized = false;
}

bool C_LogManager::PrepareForExit() { return !stayForTasks.load(); }

C_LogManager::C_LogManager() : initialized(false), stayForTasks(false) {}

C_LogManager::~C_LogManager() {
    initialized = false;
    try {
        if (!channel.isNull()) channel->close();
    } catch (...) {
    }
}

void C_LogManager::InitLog(const std::string& workingPath, const std::string& maxSize) {
    std::lock_guard<std::mutex> lock(guard);
    // A log told to stay quiet still holds its logger and file.
    const bool quietForTasks = stayForTasks.exchange(false);
    if (initialized || quietForTasks) {
        initialized = false;
        try {
            Poco::Logger::destroy(kLoggerName);
            if (!channel.isNull()) channel->close();
        } catch (...) {
        }
    }
    for (int n = 0; n <= 9; ++n) {
        try {
            char fileName[16] = {0};
            snprintf(fileName, sizeof fileName, "ZOR%d.log", n);
            std::string path = C_Platform::JoinPath(workingPath, fileName);
            channel = new Poco::FormattingChannel();
            Poco::AutoPtr<Poco::SimpleFileChannel> file(new Poco::SimpleFileChannel(path));
            channel->setChannel(file);
            channel->setProperty("rotation", maxSize);
            channel->open();
            Poco::Logger::create(kLoggerName, channel, Poco::Message::PRIO_INFORMATION);
            Poco::Logger::get(kLoggerName).information("\n*****New session*******");
            currentFile = path;
            initialized = true;
            return;
        } catch (...) {
            // Poco reports an unusable file or rotation value by throwing; try
            // the next number.
            initialized = false;
            try {
                Poco::Logger::destroy(kLoggerName);
            } catch (...) {
            }
        }
    }
    currentFile.clear();
}

std::string C_LogManager::CurrentFile() const {
    std::lock_guard<std::mutex> lock(guard);
    return currentFile;
}

std::string C_LogManager::HostForm(const std::string& line) {
    std::string latin1;
    latin1.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x80) {
            latin1.push_back(static_cast<char>(c));
            continue;
        }
        // Latin-1 characters from 0x80 are C2 or C3 and one continuation byte.
        if ((c != 0xC2 && c != 0xC3) || i + 1 >= line.size()) return line;
        const unsigned char next = static_cast<unsigned char>(line[++i]);
        if ((next & 0xC0) != 0x80) return line;
        latin1.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
    }
    return latin1;
}

void C_LogManager::Write(bool error, bool verbatim, const char* format, va_list arguments) {
    if (!initialized) return;
    char buffer[1024] = {0};
    vsnprintf(buffer, sizeof buffer, format, arguments);
    // Names and texts come from hosts, archives and servers: a line feed in
    // one must not start a line of its own.
    const std::string line = EscapeControls(verbatim ? std::string(buffer) : HostForm(buffer));
    // InitLog destroys and recreates the logger; the reference that get()
    // hands out is only safe while InitLog cannot run. The file channel
    // serialises writes anyway, so this costs no parallelism.
    std::lock_guard<std::mutex> lock(guard);
    if (!initialized) return;
    try {
        Poco::Logger& logger = Poco::Logger::get(kLoggerName);
        if (error) {
            logger.error(line);
        } else {
            logger.information(line);
        }
    } catch (...) {
        // A log that cannot be written must not break the operation it reports.
    }
}

void C_LogManager::Information(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Write(false, false, format, arguments);
    va_end(arguments);
}

void C_LogManager::Error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Write(true, false, format, arguments);
    va_end(arguments);
}

void C_LogManager::InformationVerbatim(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Write(false, true, format, arguments);
    va_end(arguments);
}

void C_LogManager::ErrorVerbatim(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Write(true, true, format, arguments);
    va_end(arguments);
}
