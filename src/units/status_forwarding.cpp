/*
 * Listens for units' datagrams and passes their channel levels on by HTTP. An event datagram makes
 * Event_DataAvailable ask the unit for its levels; other datagrams go through the reassembly
 * buffer to ProcessReporterData, which hands level frames to SpitStatus. That queues a report, and
 * ReportLine posts the queue one at a time.
 */
#include <chrono>
#include <deque>
#include <utility>

#include "core/lumivanta_module.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "units/unit_datagrams.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"
#include "units/unit_status_report.h"

namespace units {

// The reports waiting to be posted. Touched under the module lock only; it outlives the socket
// while a post is out.
struct ReporterSock1::ReportLine {
  explicit ReportLine(platform::EventLoop& loop) : loop(loop) {}

  // Posts the next waiting report, if any, once the one before has ended.
  static void PostNext(const std::shared_ptr<ReportLine>& line) {
    // Worked out afresh on every call, so the flag falls back to false when the line is empty or
    // closed, and the next SpitStatus starts it again.
    line->posting = !line->closed && !line->waiting.empty();
    if (!line->posting) return;
    platform::HttpRequest request = std::move(line->waiting.front());
    line->waiting.pop_front();
    // The callback holds its own pointer to the line, which keeps it alive until the post has
    // ended even if the socket is gone. The response is not looked at, so a refused report is not
    // sent again.
    platform::HttpFetchAsync(line->loop, std::move(request),
                             [line](const platform::HttpResponse&) { PostNext(line); });
  }

  platform::EventLoop& loop;
  std::deque<platform::HttpRequest> waiting;
  bool posting = false;
  bool closed = false;
};

ReporterSock1::~ReporterSock1() {
  // Reports still waiting are never posted: the callback of the running post finds the line closed
  // and stops.
  reports_->closed = true;
}

void ReporterSock1::SpitStatus(const xml::Node& unit, const std::string& address,
                               const UnitCommandPacket& frame) {
  if (SpitDestination.empty() || SpitFormat != 1) return;
  // When the line is full the new report is dropped and the older ones stay. The report being
  // posted has left `waiting` and does not count.
  if (reports_->waiting.size() >= kWaitingReports) return;
  platform::HttpRequest request;
  request.method = "POST";
  request.url = SpitDestination;
  // The report is written now, so it carries the time of the frame and not that of a delayed post.
  request.form = {
      {"data", LumivantaReporter::UnitStatusReport(unit, address, frame, platform::LocalNow())}};
  request.time_limit = std::chrono::milliseconds(3000);
  reports_->waiting.push_back(std::move(request));
  if (!reports_->posting) ReportLine::PostNext(reports_);
}

ReporterSock1::ReporterSock1(platform::EventLoop& loop)
    : platform::UdpSocket(loop), reports_(std::make_shared<ReportLine>(loop)) {
  DataAvailable = [this](const platform::Datagram& datagram) { Event_DataAvailable(datagram); };
}

void ReporterSock1::Event_DataAvailable(const platform::Datagram& datagram) {
  const std::vector<xml::Node> matches = LumivantaModule::Module().LumivantaLightXML.Elements(
      "/LumivantaLight/myunits/units/unit", "ip", datagram.address);
  // An unknown address, or one shared by several units, does not tell which unit sent this.
  if (matches.size() != 1) return;
  if (IsUnitEventDatagram(datagram.data)) {
    // The answer to the new request has to start on an empty entry.
    ReporterSock1Buffer.Erase(datagram.address);
    Send(datagram.address, kUnitStatusPort,
         UnitCommandPacket(UnitCommand::ReadChannelLevels).ToByteString());
    return;
  }
  // A complete frame leaves the table before it is handled, whatever becomes of it.
  if (const auto frame = ReporterSock1Buffer.Append(datagram.address, datagram.data)) {
    ProcessReporterData(matches.front(), datagram.address, *frame);
  }
}

void ReporterSock1::ProcessReporterData(const xml::Node& unit, const std::string& address,
                                        const std::string& frame) {
  auto packet = UnitCommandPacket::Parse(frame);
  if (!packet) return;
  auto& pending = LumivantaModule::Module().ReportData;
  if (!pending) pending.emplace();
  switch (packet->Command()) {
    case UnitCommand::ReadUnitInfo:
      (*pending)[address] = frame;
      // The info frame itself is reused as the next request. Its bytes 26 and 27 carry readings in
      // a reply, so the fixed values are put back before it is sent.
      packet->SetCommand(UnitCommand::ReadChannelLevels);
      packet->SetByte(26, kFixedByte26);
      packet->SetByte(27, kFixedByte27);
      Send(address, kUnitStatusPort, packet->ToByteString());
      break;
    case UnitCommand::ReadChannelLevels:
      // The level frame is reported whether or not it answers a ReadUnitInfo frame.
      pending->erase(address);
      SpitStatus(unit, address, *packet);
      break;
    default:
      break;
  }
}

}  // namespace units

namespace LumivantaModule {

// Called again while forwarding is on, this changes only destination and format; the socket and
// its pending frames stay.
void StartStatusForwarding(const std::string& destination, std::int64_t format) {
  State& module = Module();
  if (!module.MyReporterSock1) {
    if (module.Loop == nullptr) return;
    auto socket = std::make_unique<units::ReporterSock1>(*module.Loop);
    // The new socket is dropped when the port cannot be had, so a later call tries again from the
    // start.
    if (!socket->Bind(units::kForwarderPort)) return;
    module.MyReporterSock1 = std::move(socket);
    module.ReportData.emplace();
  }
  module.MyReporterSock1->SpitDestination = destination;
  module.MyReporterSock1->SpitFormat = format;
}

void StopStatusForwarding() {
  State& module = Module();
  module.ReportData.reset();
  if (!module.MyReporterSock1) return;
  module.MyReporterSock1->Close();
  module.MyReporterSock1.reset();
}

}  // namespace LumivantaModule
