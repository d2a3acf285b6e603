// qrvl-render-view: draws the view in its checked states into PNG images.
//   qrvl-render-view OUTDIR [--scale S] [--own-font] [STATE...]
// --own-font draws with the face the program picks on this machine instead
// of the one the reference images were made with.
// Without states, every state is drawn. The images in tests/ui/reference
// were made with it (and looked at) before they were kept.

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ViewStates.h"
#include "ui/Kit.h"

using namespace qrvl;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [STATE...]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ownFont = false;
    for (int i = 2; i < argc; ++i) ownFont |= std::string(argv[i]) == "--own-font";
    // The reference images are made with the face the view asks for first.
    const std::string face = ui::preferredFamilies().front();
    if (!ownFont && ui::familyInstalled(face)) ui::setFontFamily(face);
    std::fprintf(stderr, "font: %s\n", ui::fontFamily().c_str());
    std::vector<const testui::State*> which;
    double scale = 0;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--scale" && i + 1 < argc) {
            scale = std::atof(argv[++i]);
            continue;
        }
        if (std::string(argv[i]) == "--own-font") continue;
        const testui::State* s = testui::findState(argv[i]);
        if (!s) {
            std::fprintf(stderr, "unknown state %s\n", argv[i]);
            return 2;
        }
        which.push_back(s);
    }
    if (which.empty())
        for (const auto& s : testui::states()) which.push_back(&s);
    for (const auto* s : which) {
        testui::Rig rig;
        testui::State state = *s;
        if (scale > 0) state.scale = scale;
        cairo_surface_t* img = rig.render(state);
        const std::string path = dir + "/" + s->name + ".png";
        cairo_status_t st = cairo_surface_write_to_png(img, path.c_str());
        cairo_surface_destroy(img);
        if (st != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), cairo_status_to_string(st));
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
