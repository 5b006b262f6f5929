// plotwen: draws the transition graph of a model (raw model file or model
// description) as a GIF, PNG, SVG or PDF picture through the Graphviz renderer.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "dotinputgenerator.h"
#include "outofmemory.h"
#include "outputfile.h"

static void PrintUsage() {
  std::puts("Usage:");
  std::puts("With raw input data:");
  std::puts("  plotwen -raw <inputfile.rrm> -o <picture> [-t <dotfile.dot>]");
  std::puts("With input given by the formalizm:");
  std::puts("  plotwen -formalizm <generator matr. file> -o <picture> [-t <dotfile.dot>]");
  std::puts("With PRISM's explicit files:");
  std::puts("  plotwen -prism <base> -o <picture> [-t <dotfile.dot>]");
  std::puts("Options:");
  std::puts("  -o <picture>: The picture; its suffix chooses the format (.gif, .png, .svg, .pdf)");
  std::puts("  -t <dotfile.dot>: Keep the graph in this dot file. Default: a temporary file");
}

// The dot file name: the argument after the first "-t", else none (null).
// Returns 1 after the message when "-t" has no name.
static int FindDotFileName(int argc, char** argv, const char** name) {
  *name = nullptr;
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

// The model files of this run: the results must not replace one of them.
static std::vector<std::string> InputFiles(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string option = argv[i];
    if (option == "-raw" || option == "-formalizm") {
      inputs.push_back(argv[++i]);
    } else if (option == "-prism") {
      std::string base = argv[++i];
      inputs.push_back(base);
      for (const char* ext : {".tra", ".lab", ".sta", ".srew", "1.srew"}) inputs.push_back(base + ext);
    } else if (option == "-o" || option == "-t") {
      ++i;
    }
  }
  return inputs;
}

// The picture file: the name after the last "-o" that has one.
static const char* FindPictureName(int argc, char** argv) {
  const char* picture = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string option = argv[i];
    if (option == "-o") picture = argv[i + 1];
    if (option == "-o" || option == "-t" || option == "-raw" || option == "-prism" || option == "-formalizm") ++i;
  }
  return picture;
}

static std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

int main(int argc, char** argv) {
  ExitCleanlyWhenOutOfMemory();
  if (argc < 2) {
    PrintUsage();
    return 1;
  }
  for (int i = 1; i < argc; ++i)
    if (IsHelpOption(argv[i])) {
      PrintUsage();
      return 0;
    }
  const char* dotName = nullptr;
  if (FindDotFileName(argc, argv, &dotName) != 0) return 1;
  const std::vector<std::string> inputs = InputFiles(argc, argv);
  const char* pictureName = FindPictureName(argc, argv);
  for (const std::string& input : inputs)
    for (const char* name : {pictureName, dotName})
      if (name && SameFile(name, input)) {
        std::printf("The output file '%s' is also an input ('%s')!\n", name, input.c_str());
        return 1;
      }
  if (CheckPictureName(argc, argv) != 0) return 1;
  // The picture is checked before anything is drawn; the renderer writes it
  // beside its name and it replaces the old picture once complete.
  OutputFile picture;
  std::string why;
  if (pictureName && !picture.Open(pictureName, inputs, &why)) {
    std::printf("Cannot create output file '%s'! (%s)\n", pictureName, why.c_str());
    return 1;
  }
  // A dot file named with -t is a result of the run and is kept, also with
  // what was drawn before an error; without -t the graph goes to a file of
  // its own in the temporary folder, removed at the end.
  OutputFile namedDot;
  std::string dotPath;
  FILE* dot = nullptr;
  if (dotName) {
    std::vector<std::string> taken = inputs;
    if (pictureName) taken.push_back(pictureName);
    dot = namedDot.Open(dotName, taken, &why);
    dotPath = dotName;
  } else {
    dot = CreateUniqueFile(TemporaryFolder() + "/plotwen_", ".dot", &dotPath);
  }
  if (!dot) {
    std::printf("Cannot open .dot file! (%s)\n", dotName ? dotName : dotPath.c_str());
    return 1;
  }
  // Closes the dot file; a named one replaces the old file of that name.
  auto closeDot = [&]() {
    if (dotName) return namedDot.Commit();
    return std::fclose(dot) == 0;
  };
  DotInputGenerator generator(dot);
  const char* lastPicture = nullptr;
  int status = ProcessOptions(argc, argv, generator, &lastPicture);
  if (status == 0) generator.finish();
  if (!closeDot() && status == 0) {
    std::printf("Cannot write .dot file! (%s)\n", dotPath.c_str());
    status = 1;
  }
  if (status == 0 && !lastPicture) {
    std::puts("Output file not specified! Use option -o.");
    status = 1;
  }
  if (status == 0) {
    status = RunRenderer(RendererPath(argv[0]), dotPath.c_str(), picture.writingPath().c_str(), pictureName,
                         generator.arrowsWritten);
    if (status == 0 && !picture.Commit()) {
      std::printf("Cannot write output file '%s'!\n", pictureName);
      status = 1;
    }
  }
  if (!dotName) {
    std::remove(dotPath.c_str());
    ForgetAtExit(dotPath);
  }
  return status;
}
