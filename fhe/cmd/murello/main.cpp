// murello: the vault service. The framework owns the command line and the HTTP server;
// the service adds its flags, its start-up hook, its routes and the key holders' command.
#include "fhe/cmd/murello/holder_command.h"
#include "fhe/cmd/murello/vault.h"

int main(int argc, char** argv) {
  auto app = webapp::NewApp();
  murello::state s;
  // Usage texts and the default data directory (./murello_data) whatever the file is called.
  app->Settings().name = "murello";
  // One key holder per key share.
  app->AddCommand(murello::HolderCommand(*app, s.totalKeys));
  app->OnServeFlags([&s](cli::FlagSet& fs) {
    fs.IntVar(s.limits.maxPlaintext, "max-plaintext", s.limits.maxPlaintext,
              "largest plaintext of one record, in bytes (larger stores answer 413)");
    fs.IntVar(s.limits.maxStored, "max-stored", s.limits.maxStored,
              "encrypted bytes the vault holds in all (a store beyond answers 507)");
    fs.IntVar(s.limits.maxRequests, "max-requests", s.limits.maxRequests,
              "decryption requests the vault holds in all (a request beyond answers 507)");
  }, [&s] { return s.limits.Check(); });
  app->OnServe().BindFunc([&s](webapp::ServeEvent& e) { return murello::serveHandler(e, s); });
  return app->Start(argc, argv);
}
