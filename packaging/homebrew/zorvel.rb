# Homebrew formula: builds zorvel and morvanty-host from the repository's
# main branch with CMake and installs both programs side by side, with their
# manual pages, zorvel's shell completions, and the native-messaging
# manifest template and its writer for a per-user install.
#
#   brew install --HEAD ./packaging/homebrew/zorvel.rb
#
# (or from a tap holding this file). HOMEBREW_ZORVEL_REPOSITORY overrides
# the repository cloned, e.g. a local clone: file:///Users/me/src/zorvel
class Zorvel < Formula
  desc "Switches the macOS keyboard input source from the command line and the browser"
  homepage "https://github.com/morvanty/zorvel"
  head ENV.fetch("HOMEBREW_ZORVEL_REPOSITORY", "https://github.com/morvanty/zorvel.git"),
       branch: "main"

  depends_on "cmake" => :build
  depends_on "nlohmann-json" => :build
  depends_on macos: :monterey

  # The name the browser extension connects to.
  HOST_NAME = "com.morvanty.host".freeze

  def install
    args = %W[
      -DZORVEL_PLATFORM=macos
      -DBUILD_TESTING=OFF
      -DMORVANTY_HOST_PATH=#{stable_host_path}
      -DZORVEL_INSTALL_COMPLETIONS=OFF
    ]
    system "cmake", "-S", ".", "-B", "build", *args, *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
    pkgshare.install "host/morvanty_host_manifest.json.in", "host/write_manifest.cmake"
    # The manual pages come with `cmake --install` (share/man/man1); the
    # completions go where Homebrew's shells look.
    bash_completion.install "command_line/completion/zorvel.bash" => "zorvel"
    zsh_completion.install "command_line/completion/_zorvel"
    fish_completion.install "command_line/completion/zorvel.fish"
  end

  # What the manifests name: the link Homebrew keeps in its bin/ across
  # upgrades, not the versioned cellar folder an upgrade removes.
  def stable_host_path
    "#{HOMEBREW_PREFIX}/bin/morvanty-host"
  end

  def manifest_command(browser, folder, ids)
    <<~EOS
      cmake -DTEMPLATE=#{opt_pkgshare}/morvanty_host_manifest.json.in \\
            -DOUTPUT="$HOME/Library/Application Support/#{folder}/NativeMessagingHosts/#{HOST_NAME}.json" \\
            -DHOST_NAME=#{HOST_NAME} -DHOST_PATH=#{stable_host_path} \\
            -DBROWSER=#{browser} -DEXTENSION_IDS="#{ids}" \\
            -P #{opt_pkgshare}/write_manifest.cmake
    EOS
  end

  def caveats
    <<~EOS
      A browser starts morvanty-host only through a manifest in your own
      Library folder. Write it with the extension's id (below, the ids of
      the project's extension loaded unpacked), for Chrome:
      #{manifest_command("chromium", "Google/Chrome", "knkdbbilmejjkbijdemojbgnoejmfpgl")}
      for Chromium use the folder Chromium; for Firefox:
      #{manifest_command("firefox", "Mozilla", "morvanty@zorvel")}
      (cmake: `brew install cmake` if it has been removed since the build.)
      The manifest names #{stable_host_path}, which stays valid across upgrades.
    EOS
  end

  test do
    assert_match(/\Av\d+\.\d+\.\d+$/, shell_output("#{bin}/zorvel --version"))
    assert_match "zorvel --list", shell_output("#{bin}/zorvel --help")
    assert_match "started by the browser through native messaging",
                 shell_output("#{bin}/morvanty-host --version")
    assert_predicate man1/"zorvel.1", :exist?
    assert_predicate man1/"morvanty-host.1", :exist?
    # The logged-in user's current input source, by its identifier
    # (com.apple.keylayout.ABC, for example).
    assert_match(/\A[\w-]+(\.[\w-]+)+\n\z/, shell_output(bin/"zorvel"))

    # The browser's hello, in a native-messaging frame (a 32-bit length in
    # the machine's byte order, then JSON), is answered by a hello that names
    # the Korean and English sources.
    request = '{"cmd":"hello"}'
    output = pipe_output(bin/"morvanty-host", [request.bytesize].pack("L") + request)
    replies = []
    while output.bytesize >= 4
      length = output.unpack1("L")
      replies << JSON.parse(output.byteslice(4, length))
      output = output.byteslice((4 + length)..) || ""
    end
    assert(replies.any? { |reply| reply["type"] == "hello" }, "no hello in #{replies}")
  end
end
