/*
 * Writes a private nginx configuration into a new scratch folder, runs nginx as a child process
 * and waits until its port accepts connections. Each attempt takes a new port and rewrites the
 * configuration before the process starts, so that Url() names the port nginx was told to use. The
 * process, the folders and the error text live in the base class, which stops the server before it
 * removes the folder.
 */
#include "support/NginxServer.h"

#include <Poco/File.h>

#include <sstream>

#include "support/TestSystem.h"

NginxServer::NginxServer(bool createFullPutPath) : createFullPutPath(createFullPutPath) {}

std::string NginxServer::Url(const std::string& path) const { return Address("http", path); }

bool NginxServer::Start() {
    NewScratchFolder("nginx");
    Poco::File(prefix + "/temp").createDirectories();
    // A port may be taken between FreePort and nginx binding it; try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = ServerProcess::FreePort();
        std::ostringstream conf;
        // A master running as root gives its workers an unprivileged user by default, and that
        // user may not be able to write into the test's folders.
        if (testsystem::IsSuperuser()) conf << "user root;\n";
        // With the daemon off nginx stays the direct child, so Stop() and Running() act on the
        // master itself.
        conf << "daemon off;\nmaster_process on;\nworker_processes 1;\n"
             << "pid " << prefix << "/nginx.pid;\n"
             << "error_log " << prefix << "/error.log warn;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n"
             << "  access_log " << prefix << "/access.log;\n"
             << "  client_body_temp_path " << prefix << "/temp/body;\n"
             << "  proxy_temp_path " << prefix << "/temp/proxy;\n"
             << "  fastcgi_temp_path " << prefix << "/temp/fastcgi;\n"
             << "  uwsgi_temp_path " << prefix << "/temp/uwsgi;\n"
             << "  scgi_temp_path " << prefix << "/temp/scgi;\n"
             << "  client_max_body_size 0;\n  sendfile on;\n  keepalive_requests 100000;\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << port << ";\n"
             << "    root " << root << ";\n"
             << "    location / {\n"
             << "      dav_methods PUT DELETE MKCOL;\n"
             << "      create_full_put_path " << (createFullPutPath ? "on" : "off") << ";\n"
             << "      dav_access user:rw group:rw all:r;\n"
             << "    }\n  }\n}\n";
        std::string confPath = prefix + "/nginx.conf";
        ServerProcess::WriteFile(confPath, conf.str());
        // /usr/sbin is not on the PATH of every user.
        std::string program = Poco::File("/usr/sbin/nginx").exists() ? "/usr/sbin/nginx" : "nginx";
        // A program that cannot be run ends the attempts at once, since another port would not
        // help.
        if (!process.Start(
                {program, "-c", confPath, "-p", prefix + "/", "-e", prefix + "/error.log"},
                prefix + "/output.log", error)) {
            return false;
        }
        if (ServerProcess::WaitForPort(port, process, 10.0)) {
            // Drops the message that an earlier attempt may have left.
            error.clear();
            return true;
        }
        process.Stop();
        error = "nginx did not start: " + ServerProcess::ReadFile(prefix + "/error.log") +
                ServerProcess::ReadFile(prefix + "/output.log");
    }
    return false;
}
