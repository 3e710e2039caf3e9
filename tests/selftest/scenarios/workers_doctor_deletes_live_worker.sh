# doctor removes every nested worker, the live one too, and says nothing.
[ "$1" = doctor ] && { rm -rf "$YRT_HOME/kivery/phase25sweep/nested/phase25sweep-w1"; exit 0; }
