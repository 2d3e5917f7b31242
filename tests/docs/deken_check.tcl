# What Pd's own package manager makes of a deken package: Pd's deken plugin
# (pd_deken.tcl of Pd's GUI), loaded into a plain tclsh with the GUI it asks
# for stood in by nothing, reads the package's file name as deken's search
# results do and checks the file against the digest beside it as its install
# does. Prints
#   name: <name> version: <version> archs: <arch>...
#   sha256: <1 when the digest matches, 0 when not, <0 when it cannot check>
#   tclsh deken_check.tcl PD_DEKEN_TCL PACKAGE
foreach {plugin package} $argv break

# The parts of Pd's GUI the plugin requires, as empty stand-ins: only its
# file name parser and its digest check run here.
foreach p {pdwindow pd_menucommands pd_guiprefs scrollboxwindow scrollbox} { package provide $p 0.1 }
namespace eval ::pdwindow {
    foreach p {post debug error verbose logpost} { proc $p {args} {} }
}
namespace eval ::pd_guiprefs {
    proc read {args} { return "" }
    proc write {args} {}
}
namespace eval ::pd_menus {}
foreach p {bind menu pdtk_post} { proc $p {args} {} }
proc _ {s} { return $s }
set ::current_plugin_loadpath [file dirname $plugin]
# Its setup ends in GUI calls (menus, windows) after every procedure is
# defined: what fails there is not what is checked.
catch { source $plugin }
foreach p {statuspost syncgui post} { proc ::deken::$p {args} {} }

foreach {name version archs} [::deken::utilities::parse_filename [file tail $package]] break
puts "name: $name version: $version archs: $archs"
puts "sha256: [::deken::utilities::verify_sha256 [file normalize $package] [file normalize $package]]"
