/*
 * Builds the sheet that offers a newer version and acts on its two buttons. Installing sends the
 * session's browser to the stored location, while postponing only hides the dialog on the
 * session's admin page. Location has to be filled before the sheet is shown, because the install
 * handler reads it at the moment of the press.
 */
#include "admin/daemon/update_dialog.h"

#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/styles/named_styles.h"

namespace admin {

UpdateDialog::UpdateDialog() {
  using enum ui::Lock;
  SetDesignSize(358, 192);
  SetStyle(styles::Bkgnd::New());
  Lay(Rectangle1, {0, 0, 358, 192}, Left | Top | Right | Bottom, styles::Bkgnd::New());
  Lay(UpdateBtn1, {185, 150, 153, 22}, Right | Bottom, "Install Update Now");
  Lay(UpdateBtn2, {20, 150, 153, 22}, Right | Bottom, "Install Later");
  Lay(Label1, {20, 20, 318, 22}, Left | Top | Right, styles::Title::New(),
      "A new update is available!");
  Lay(Label2, {20, 54, 318, 84}, Left | Top | Right | Bottom, styles::MenuTxt::New(),
      "An update of the Lumivanta Daemon software is available for download and "
      "installation.\n\nWould you like to install it now?");
  Rectangle1.SetBorderWidth(0);
  // The choice that changes nothing: the sheet's first focus, and what Escape presses.
  UpdateBtn2.SetCancel(true);
  UpdateBtn1.SetHelpTag("Download and install latest version, the app will be re-launced!");
  UpdateBtn1.Action.Connect(this, &UpdateDialog::UpdateBtn1_Action);
  UpdateBtn2.Action.Connect(this, &UpdateDialog::UpdateBtn2_Action);
  RunOpenPass();
}

void UpdateDialog::UpdateBtn1_Action() {
  // Location carries no scheme of its own: IsArchiveLocation accepts only a plain host path, so
  // the scheme is put in front here.
  Session().GoToURL("https://" + Location);
}

void UpdateDialog::UpdateBtn2_Action() {
  Session().LumivantaAdminPage().UpdateDialog1.Hide();
}

}  // namespace admin
