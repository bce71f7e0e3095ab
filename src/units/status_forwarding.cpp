#include "units/status_forwarding.h"

#include "units/unit_datagrams.h"

namespace LumivantaReporter {

ReporterSock1::ReporterSock1(platform::EventLoop& loop, LumivantaModule::State& module)
    : platform::UdpSocket(loop), module_(module) {
  DataAvailable = [this](const platform::Datagram& datagram) { Event_DataAvailable(datagram); };
}

void ReporterSock1::Event_DataAvailable(const platform::Datagram& datagram) {
  const std::vector<xml::Node> matches = module_.LumivantaLightXML.Select(
      "/LumivantaLight/myunits/units/unit[@ip=$ip]", {{"ip", datagram.address}});
  if (matches.size() != 1) return;
  const xml::Node& unit = matches.front();
  if (units::IsUnitEventDatagram(datagram.data)) {
    ReporterSock1Buffer.Erase(datagram.address);
    if (!IsBound()) return;
    Send(datagram.address, units::kUnitStatusPort,
         units::UnitCommandPacket(units::UnitCommand::ReadChannelLevels).ToByteString());
    return;
  }
  // A complete frame leaves the table before it is handled, whatever becomes of it.
  if (const auto frame = ReporterSock1Buffer.Append(datagram.address, datagram.data)) {
    ProcessReporterData(unit, datagram.address, *frame);
  }
}

void ReporterSock1::ProcessReporterData(const xml::Node& unit, const std::string& address,
                                        const std::string& frame) {
  auto packet = units::UnitCommandPacket::Parse(frame);
  if (!packet) return;
  switch (packet->Command()) {
    case units::UnitCommand::ReadUnitInfo:
      ReportData[address] = frame;
      packet->SetCommand(units::UnitCommand::ReadChannelLevels);
      packet->SetByte(26, units::kFixedByte26);
      packet->SetByte(27, units::kFixedByte27);
      if (IsBound()) Send(address, units::kUnitStatusPort, packet->ToByteString());
      break;
    case units::UnitCommand::ReadChannelLevels:
      // The level frame is reported whether or not it answers a ReadUnitInfo frame.
      ReportData.erase(address);
      SpitStatus(unit, address, *packet);
      break;
    default:
      break;
  }
}

void Forwarder::Start(const std::string& destination, std::int64_t format) {
  if (!MyReporterSock1) {
    MyReporterSock1 = std::make_unique<ReporterSock1>(loop_, module_);
    MyReporterSock1->Bind(units::kForwarderPort);
  }
  MyReporterSock1->SpitDestination = destination;
  MyReporterSock1->SpitFormat = format;
}

void Forwarder::Stop() {
  if (!MyReporterSock1) return;
  MyReporterSock1->Close();
  MyReporterSock1.reset();
}

}  // namespace LumivantaReporter
