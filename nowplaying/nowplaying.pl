#!/usr/bin/perl
# Host of the now-playing helper library. Tessaway Quorvel starts it as
#   /usr/bin/perl nowplaying.pl LIBRARY run
#   /usr/bin/perl nowplaying.pl LIBRARY WORD SECONDS BUNDLE
# and reads what the library prints. The arguments are only ever data: the
# command's three values travel to the library as environment variables.
use strict;
use warnings;
use DynaLoader;

my $lib = shift @ARGV;
die "usage: nowplaying.pl LIBRARY run | LIBRARY WORD SECONDS BUNDLE\n" unless defined $lib;

my $export;
if (@ARGV == 1 && $ARGV[0] eq 'run') {
    $export = 'QRVLNowPlayingRun';
} elsif (@ARGV == 3) {
    $ENV{QRVL_CMD}    = $ARGV[0];
    $ENV{QRVL_SEEK}   = $ARGV[1];
    $ENV{QRVL_BUNDLE} = $ARGV[2];
    $export = 'QRVLNowPlayingCommand';
} else {
    die "usage: nowplaying.pl LIBRARY run | LIBRARY WORD SECONDS BUNDLE\n";
}

my $handle = DynaLoader::dl_load_file($lib, 0)
    or die "nowplaying.pl: cannot load $lib: " . DynaLoader::dl_error() . "\n";
my $symbol = DynaLoader::dl_find_symbol($handle, $export)
    or die "nowplaying.pl: $export missing in $lib: " . DynaLoader::dl_error() . "\n";
# The export takes no arguments and returns nothing; called as an XSUB with
# no arguments it leaves perl's stack as it found it.
my $call = DynaLoader::dl_install_xsub("main::$export", $symbol);
&$call();
exit 0;
