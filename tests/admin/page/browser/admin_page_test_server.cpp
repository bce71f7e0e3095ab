// The administration page's browser test server (admin/admin_test_server.h) with the page alone
// and a stand-in list of light settings that offers each setting's id label as a drag, as the
// light-setting list does.
#include <memory>
#include <string>

#include "admin/admin_test_server.h"
#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "core/lumivanta_module.h"
#include "core/xml_document.h"

// A stand-in for the light-setting list row, which this server does not link.
namespace admin {
class LightSettingListItem : public ui::Container {
 public:
  LightSettingListItem(const std::string& id, const std::string& name) {
    SetDesignSize(660, 76);
    IdLabel.SetBounds(10, 10, 200, 24);
    IdLabel.SetText(id);
    IdLabel.SetDragSource(true);
    Name.SetBounds(220, 10, 300, 24);
    Name.SetText(name);
  }
  ui::Label IdLabel{this};
  ui::Label Name{this};
};
}  // namespace admin

namespace {

void ListSettings(admin::LumivantaAdminPage& page, const std::string&) {
  int top = 0;
  for (const xml::Node& setting :
       LumivantaModule::Module().LumivantaLightXML.Select("//mysettings/setting")) {
    auto row = std::make_shared<admin::LightSettingListItem>(setting.Attribute("id"),
                                                             setting.Attribute("name"));
    admin::Session().MyLightSettingListItems.push_back(row);
    row->EmbedWithin(page.CC2, 0, top, page.CC2.Width(), 76);
    top += 76;
  }
}

}  // namespace

int main(int argc, char** argv) {
  admintest::AdminTestServer server;
  server.install_views = [](admin::AdminViews& views) {
    views.Install(admin::PageView::ListLightSettings, ListSettings);
  };
  return admintest::ServeAdminPage(server, argc, argv);
}
