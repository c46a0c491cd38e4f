#include "tests/support/content_server.h"

ContentServer::ContentServer() {}
ContentServer::~ContentServer() { Stop(); }
bool ContentServer::Start(const Options&) { return false; }
bool ContentServer::StartWithRoutes(const String&) { return false; }
void ContentServer::Stop() {}
String ContentServer::BaseUrl() const { return String(); }
String ContentServer::Url(const String& path) const { return BaseUrl() + path; }
std::vector<String> ContentServer::RequestLog() const { return {}; }
int ContentServer::CountRequests(const String&) const { return 0; }
bool WriteTestFile(const String&, const String&) { return false; }
