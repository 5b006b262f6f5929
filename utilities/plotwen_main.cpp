// plotwen: draws the transition graph of a model (raw model file or model
// description) as a GIF, PNG, SVG or PDF picture through the Graphviz renderer.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dotinputgenerator.h"
#include "outputfile.h"

static void PrintUsage() {
  std::puts("Usage:");
  std::puts("With raw input data:");
  std::puts("  plotwen -raw <inputfile.rrm> -o <outfile.gif> -t <tempfile.dot>");
  std::puts("With input given by the formalizm:");
  std::puts("  plotwen -formalizm <generator matr. file> -o <outfile.gif> -t <tempfile.dot>");
}

// The dot file name: the argument after the first "-t", else "tmp.dot".
// Returns 1 after the message when "-t" has no name.
static int FindDotFileName(int argc, char** argv, const char** name) {
  *name = "tmp.dot";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-t") != 0) continue;
    if (i + 1 >= argc) {
      std::puts("Missing temp file name!");
      return 1;
    }
    *name = argv[i + 1];
    return 0;
  }
  return 0;
}

// Prints text when the option at argv[i] has no argument after it.
static bool MissingArgument(int argc, int i, const char* text) {
  if (i + 1 < argc) return false;
  std::puts(text);
  return true;
}

// Second pass, left to right: draws the inputs in order and finds the picture
// file. Returns 0, or 1 after an error message.
static int ProcessOptions(int argc, char** argv, DotInputGenerator& generator,
                          const char** picture) {
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (std::strcmp(option, "-o") == 0) {
      if (MissingArgument(argc, i, "Missing output file name!")) return 1;
      *picture = argv[++i];
    } else if (std::strcmp(option, "-t") == 0) {
      // A later "-t" is skipped like the first; one without a name is still an error.
      if (MissingArgument(argc, i, "Missing temp file name!")) return 1;
      ++i;
    } else if (std::strcmp(option, "-raw") == 0) {
      if (MissingArgument(argc, i, "Missing the name of the raw file!")) return 1;
      if (generator.processRaw(argv[++i]) != 0) return 1;
    } else if (std::strcmp(option, "-prism") == 0) {
      if (MissingArgument(argc, i, "Missing the base name of the PRISM files!")) return 1;
      PrismModel model;
      std::string message;
      if (ReadPrismModel(argv[++i], "", model, message) != 0) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
      }
      generator.processExplicit(model);
    } else if (std::strcmp(option, "-formalizm") == 0) {
      if (MissingArgument(argc, i, "Missing the names of the generator matrix definition file!"))
        return 1;
      // The engine says what is wrong with a faulty description; a picture of
      // a model that did not load is no success, so the run fails here.
      const char* description = argv[++i];
      if (generator.processFormalizm(description) != 0) {
        std::fprintf(stderr, "Cannot load the model description '%s'\n", description);
        return 1;
      }
    } else {
      std::printf("Unknown option: '%s'!\n", option);
      return 1;
    }
  }
  return 0;
}

// The picture named by the last "-o" (null without one): its suffix must name
// a format dot writes, and its folder must take a new file, so that a long
// drawing does not end in a name dot cannot use. 0, or 1 after the message.
static int CheckPictureName(int argc, char** argv) {
  const char* picture = nullptr;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-o") == 0) picture = argv[++i];
  if (!picture) return 0;
  if (!PictureFormatOf(picture)) {
    std::printf("The picture's name must end in .gif, .png, .svg or .pdf: '%s'!\n", picture);
    return 1;
  }
  std::string name = picture;
  std::string::size_type slash = name.rfind('/');
  std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  struct stat info;
  if (stat(picture, &info) == 0 ? (S_ISDIR(info.st_mode) || access(picture, W_OK) != 0)
                                : access(folder.c_str(), W_OK | X_OK) != 0) {
    std::printf("Cannot write the picture '%s'!\n", picture);
    return 1;
  }
  return 0;
}

// The dot file and the picture must not replace a model file of this run.
static int CheckOutputsAreNoInputs(int argc, char** argv, const char* dotName) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-raw") != 0 && std::strcmp(argv[i], "-formalizm") != 0) continue;
    const char* input = argv[i + 1];
    for (int j = 1; j + 1 < argc; ++j) {
      const char* output = std::strcmp(argv[j], "-o") == 0 ? argv[j + 1] : nullptr;
      for (const char* name : {output, j == 1 ? dotName : nullptr})
        if (name && SameFile(name, input)) {
          std::printf("The output file '%s' is also an input ('%s')!\n", name, input);
          return 1;
        }
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage();
    return 1;
  }
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      PrintUsage();
      return 0;
    }
  const char* dotName = nullptr;
  if (FindDotFileName(argc, argv, &dotName) != 0) return 1;
  if (CheckOutputsAreNoInputs(argc, argv, dotName) != 0) return 1;
  if (CheckPictureName(argc, argv) != 0) return 1;
  DotInputGenerator generator(dotName);
  if (!generator.dotFile) return 1;
  const char* picture = nullptr;
  if (ProcessOptions(argc, argv, generator, &picture) != 0) return 1;
  generator.finish();
  if (!picture) {
    std::puts("Output file not specified! Use option -o.");
    return 1;
  }
  return RunRenderer(RendererPath(argv[0]), dotName, picture, generator.arrowsWritten);
}
